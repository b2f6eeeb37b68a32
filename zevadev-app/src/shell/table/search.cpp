/*
 * Runs a text search over the shown columns of the open table and walks the matches one page at a
 * time. Input events lead to a run, the run asks for page 0 in the background, and the arriving
 * page is applied to the shell's search state and marked in the grid. Stepping first moves inside
 * the loaded page and asks for another page at its edge. The generation number ties these parts
 * together: it is raised before a new request is built, and an arriving page must still carry the
 * current value.
 */
#include "shell/table/search.hpp"

#include <algorithm>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/cell_search.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

std::optional<std::string> read_search_text(std::string_view text) {
    const std::string_view t = model::trim_white_space(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Replaces each field id by its position in the request's field list: with ids a, b, c, a hit on c
// in row 7 becomes (7, 2). The total stays the store's count even when hits are dropped here.
SearchPage search_page_from(const storage::CellSearchPage& page,
                            const std::vector<std::string>& field_ids) {
    SearchPage out;
    for (const auto& hit : page.hits) {
        if (hit.query_position < 0) continue;
        const auto at = std::find(field_ids.begin(), field_ids.end(), hit.field_id);
        if (at == field_ids.end()) continue;
        out.hits.emplace_back(hit.query_position, static_cast<std::size_t>(at - field_ids.begin()));
    }
    out.total = page.cell_hits;
    out.capped = page.counts_capped;
    return out;
}

// Turns a page into the current results. An error counts as an empty page, so a failed first page
// gives empty results with total 0, and a failed later page empties the hits but keeps the
// search's total.
bool apply_search_page(TableSearchState& state, const SearchPage& page,
                       const SearchPageRequest& request) {
    if (request.generation != state.generation) return false;
    std::vector<SearchHit> hits;
    if (!page.error) {
        for (const auto& [row, ordinal] : page.hits) {
            // The ordinal indexes the list captured with the request, not the columns shown now,
            // so reordering columns meanwhile can't shift a hit to another field.
            if (ordinal < request.field_indices.size())
                hits.push_back({row, request.field_indices[ordinal]});
        }
    }
    const std::uint64_t total = page.error ? 0 : page.total;
    const bool capped = page.error ? false : page.capped;
    // A full page may stop in the middle of a row. If hits 98 to 100 share the last row, 97 are
    // kept and the next page, asked for after the last kept row, brings that row whole. This
    // relies on hits arriving grouped by row.
    if (hits.size() >= static_cast<std::size_t>(kSearchPageLimit)) {
        const std::int64_t last_row = hits.back().row;
        const auto first_of_last = std::find_if(
            hits.begin(), hits.end(), [&](const SearchHit& h) { return h.row == last_row; });
        // When the whole page lies in one row nothing is cut, since that would leave an empty page
        // and no row to continue from.
        if (first_of_last != hits.begin()) hits.erase(first_of_last, hits.end());
    }
    // New results start with the default cursor and start lists, which already describe page 0.
    if (!state.results || request.fresh) {
        SearchResults r;
        r.hits = std::move(hits);
        r.total = total;
        state.results = std::move(r);
        state.total_capped = capped;
    } else {
        auto& r = *state.results;
        // A page seen before overwrites its cursor and the next unseen one appends, which keeps
        // the list free of gaps for stepping back.
        if (request.page_index < r.page_cursors.size()) {
            r.page_cursors[request.page_index] = request.cursor;
        } else if (request.page_index == r.page_cursors.size()) {
            r.page_cursors.push_back(request.cursor);
        } else {
            return true;  // a page the results never asked for
        }
        r.hits = std::move(hits);
        r.page_index = request.page_index;
        // Stepping back enters a page at its last match, stepping forwards at its first.
        r.hit_index = request.backwards && !r.hits.empty() ? r.hits.size() - 1 : 0;
    }
    const auto& r = *state.results;
    if (r.hit_index < r.hits.size()) {
        state.current = r.hits[r.hit_index];
    } else {
        state.current.reset();
    }
    return true;
}

// Tries the loaded page, then the next page, then wraps to the first match. The page index stays
// as it is until the fetched page is applied, so asking again before that gives the same fetch.
SearchMove next_search_position(SearchResults& r) {
    const std::size_t n = r.hits.size();
    // Without hits there is no row to continue from, so page 0 is asked for again.
    if (n == 0) return SearchFetch{std::nullopt, 0, false};
    if (r.hit_index + 1 < n) {
        ++r.hit_index;
        return SearchSelect{r.hits[r.hit_index]};
    }
    const std::uint64_t start =
        r.page_index < r.page_starts.size() ? r.page_starts[r.page_index] : 0;
    // Compares the current match's overall ordinal with the total. With 97 kept hits of 150, the
    // last one gives 96 + 1 + 0 = 97, so page 1 is fetched and its start recorded as 97. On the
    // last of its 53 hits, 52 + 1 + 97 = 150 ends the list.
    if (r.hit_index + 1 + start < r.total) {
        const std::uint64_t next_start = start + n;
        if (r.page_index + 1 < r.page_starts.size()) {
            r.page_starts[r.page_index + 1] = next_start;
        } else {
            r.page_starts.resize(r.page_index + 1);
            r.page_starts.push_back(next_start);
        }
        return SearchFetch{r.hits.back().row, r.page_index + 1, false};
    }
    // Wrapping inside page 0 needs no fetch; from a later page the first one has to be loaded
    // again.
    if (r.page_index == 0) {
        r.hit_index = 0;
        return SearchSelect{r.hits[0]};
    }
    return SearchFetch{std::nullopt, 0, false};
}

// Stepping back with no hits falls through to the forward rule, which asks for page 0.
std::optional<SearchMove> search_step(TableSearchState& state, bool forward) {
    if (!state.query || !state.results) return std::nullopt;
    auto& r = *state.results;
    if (!forward && !r.hits.empty()) {
        if (r.hit_index > 0) {
            --r.hit_index;
            return SearchSelect{r.hits[r.hit_index]};
        }
        if (r.page_index > 0) {
            const std::size_t page = r.page_index - 1;
            // The cursor saved when that page was applied asks for the same stretch of rows again.
            return SearchFetch{r.page_cursors[page], page, true};
        }
        // Going back from the first match wraps only when this page holds all matches. With 97 of
        // 150 loaded the selection stays put, because the last page's cursor is not known.
        if (r.hits.size() >= r.total) r.hit_index = r.hits.size() - 1;
        return SearchSelect{r.hits[r.hit_index]};
    }
    return next_search_position(r);
}

// The ordinal counts across pages: page start 97 and hit index 2 give 100, so the text is
// "100/150", or "100/150+" when capped.
std::string search_counter_text(const SearchResults& r, bool capped) {
    std::uint64_t current = 0;
    if (!r.hits.empty()) {
        const std::uint64_t start =
            r.page_index < r.page_starts.size() ? r.page_starts[r.page_index] : 0;
        current = start + r.hit_index + 1;
    }
    return std::to_string(current) + "/" + std::to_string(r.total) + (capped ? "+" : "");
}

// ---- the shell's box

namespace {

TableSearchState& state_of(Shell& shell) { return shell.table_bar.search; }

// Gives an empty string before the box is first opened, when no input exists yet.
std::string input_text(const Shell& shell) {
    const auto& input = shell.table_bar.search_input;
    return input ? input->read([](const ui::TextInput& t) { return t.text(); }) : std::string();
}

// Marks the current match in the grid and puts the cursor on it (scrolling it into view) when
// its field is shown.
void focus_search_match(Shell& shell, const std::optional<SearchHit>& hit) {
    state_of(shell).current = hit;
    if (!shell.grid) return;
    if (!hit || hit->row < 0) {
        shell.grid->update([](GridView& g, ui::EntityContext&) { g.set_search_match(std::nullopt); });
        return;
    }
    shell.grid->update([&](GridView& g, ui::EntityContext&) {
        // The mark takes the field's index in the table, while the cursor takes its place among
        // the shown columns. With fields 4, 0, 2 shown, a match in field 0 is marked as 0 and
        // selected as column 1. A hidden field or a row past the end keeps its mark but leaves the
        // cursor alone.
        g.set_search_match(std::pair{static_cast<std::size_t>(hit->row), hit->field_index});
        const auto shown = visible_columns(g.view_state());
        const auto at = std::find(shown.begin(), shown.end(), hit->field_index);
        if (at == shown.end() || static_cast<std::uint64_t>(hit->row) >= g.row_count()) return;
        g.select_cell(static_cast<std::size_t>(hit->row),
                      static_cast<std::size_t>(at - shown.begin()));
    });
}

void apply_move(Shell& shell, ui::App& app, const SearchMove& move) {
    if (const auto* select = std::get_if<SearchSelect>(&move)) {
        focus_search_match(shell, select->hit);
        return;
    }
    const auto& fetch = std::get<SearchFetch>(move);
    if (const auto& query = state_of(shell).query)
        spawn_search_page(shell, app, *query, fetch.cursor, fetch.page_index, fetch.backwards);
}

void on_search_input_event(Shell& shell, ui::App& app, ui::TextInputEvent::Kind kind) {
    auto& state = state_of(shell);
    switch (kind) {
        case ui::TextInputEvent::Kind::Enter:
            search_enter(shell, app);
            break;
        case ui::TextInputEvent::Kind::Changed:
            // Storing the new task replaces the pending one, so each change restarts the wait and
            // a burst of typing gives one run.
            state.debounce =
                app.executors().foreground().after(kSearchDebounce, [self = shell.self, &app] {
                    (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                        run_search(s, app, false);
                        cx.notify();
                    });
                });
            break;
        case ui::TextInputEvent::Kind::FocusGained:
            break;
        case ui::TextInputEvent::Kind::FocusLost:
            // Only a truly empty box closes: spaces are something the user typed.
            if (shell.table_bar.search_open && input_text(shell).empty()) {
                shell.table_bar.search_open = false;
                clear_search(shell);
            }
            break;
    }
}

}  // namespace

void toggle_table_search(Shell& shell, ui::Window& window) {
    auto& bar = shell.table_bar;
    if (!bar.search_input) {
        ui::TextInput::Options options;
        options.id = "search-input";
        options.placeholder = "Search rows";
        auto input = ui::make_entity<ui::TextInput>(options);
        // The input and its subscription are made once and kept across closing, so reopening must
        // not subscribe again.
        bar.search_subscriptions.push_back(input.subscribe<ui::TextInputEvent>(
            [self = shell.self, &app = window.app()](const ui::TextInputEvent& e) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    on_search_input_event(s, app, e.kind);
                    cx.notify();
                });
            }));
        bar.search_input = std::move(input);
    }
    const auto focus =
        bar.search_input->read([](const ui::TextInput& t) { return t.focus_handle(); });
    // An open box without the focus is not closed; it gets the focus back.
    if (bar.search_open && window.is_focused(focus)) {
        close_table_search(shell);
        return;
    }
    bar.search_open = true;
    window.focus(focus);
}

void close_table_search(Shell& shell) {
    shell.table_bar.search_open = false;
    clear_search(shell);
    if (shell.table_bar.search_input)
        shell.table_bar.search_input->update(
            [](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(std::string(), true, cx); });
}

void clear_search(Shell& shell) {
    auto& state = state_of(shell);
    state.debounce = ui::Task();
    // A page still in flight fails the generation check when it arrives, so it can't bring the
    // dropped search back.
    ++state.generation;
    state.results.reset();
    state.query.reset();
    state.current.reset();
    if (shell.grid)
        shell.grid->update([](GridView& g, ui::EntityContext&) { g.set_search_match(std::nullopt); });
}

void run_search(Shell& shell, ui::App& app, bool forced) {
    auto& state = state_of(shell);
    const auto text = read_search_text(input_text(shell));
    // Raised before the text is judged, so a text that became too short also invalidates pages in
    // flight.
    ++state.generation;
    // Length is counted in code points, not bytes: "éé" is two and starts nothing unless Enter
    // forces it. Blank text never searches, forced or not.
    if (text && (forced || model::count_code_points(*text) >= kSearchMinChars)) {
        state.query = *text;
        // Must happen before the fetch below, which treats page 0 as a new search only while no
        // results exist.
        state.results.reset();
        state.current.reset();
        spawn_search_page(shell, app, *text, std::nullopt, 0, false);
        return;
    }
    state.results.reset();
    state.query.reset();
    state.current.reset();
}

// Copies everything the job needs into the request, then fetches and applies the page. Without a
// table, a grid or store access it does nothing.
void spawn_search_page(Shell& shell, ui::App& app, const std::string& query,
                       std::optional<std::int64_t> cursor, std::size_t page_index, bool backwards) {
    const std::string* table_id = active_table_id(shell);
    if (!table_id || !shell.grid) return;
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    auto& state = state_of(shell);
    SearchPageRequest request;
    request.generation = state.generation;
    request.cursor = cursor;
    request.page_index = page_index;
    request.backwards = backwards;
    // Wrapping back to page 0 also has no cursor, but results exist then, so the known total and
    // cursors are kept.
    request.fresh = page_index == 0 && !cursor && !state.results;
    request.table_id = *table_id;
    request.query = query;
    shell.grid->read([&](const GridView& g) {
        const auto& fields = g.fields();
        for (std::size_t index : visible_columns(g.view_state())) {
            if (index >= fields.size()) continue;
            // Both lists grow together, so one ordinal finds the id sent to the store and the
            // index used by the grid.
            request.field_ids.push_back(fields[index].id);
            request.field_indices.push_back(index);
        }
        request.filter = g.view_state().filter;
        request.sorts = g.view_state().sorts;
    });
    // The job is detached and can't be cancelled from the state; an outdated page is refused on
    // arrival instead.
    app.executors()
        .spawn(
            [access = std::move(access), request]() -> SearchPage {
                // No shown field: nothing can match, and the store is not asked.
                if (request.field_ids.empty()) return SearchPage{};
                auto page = read_through_access(access, [&](const storage::StoreHandle& store) {
                    return storage::search_cells(store, request.table_id, request.filter,
                                                 request.sorts, request.field_ids, request.query,
                                                 kSearchPageLimit, request.cursor);
                });
                if (!page) return SearchPage{page.error(), {}, 0, false};
                return search_page_from(*page, request.field_ids);
            },
            [self = shell.self, request](SearchPage page) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    if (!apply_search_page(s.table_bar.search, page, request)) return;
                    focus_search_match(s, s.table_bar.search.current);
                    cx.notify();
                });
            })
        .detach();
}

void step_search_match(Shell& shell, ui::App& app, bool forward) {
    auto move = search_step(state_of(shell), forward);
    if (move) apply_move(shell, app, *move);
}

void search_enter(Shell& shell, ui::App& app) {
    auto& state = state_of(shell);
    // Drops the delayed run first; otherwise it would fire after Enter and restart the search from
    // page 0.
    state.debounce = ui::Task();
    if (!state.results) {
        run_search(shell, app, true);
        return;
    }
    const auto text = read_search_text(input_text(shell));
    // Trimmed texts are compared, so an added trailing space still steps to the next match.
    if (text && state.query && *text == *state.query) {
        step_search_match(shell, app, true);
    } else if (text || state.query) {
        run_search(shell, app, true);
    } else {
        step_search_match(shell, app, true);
    }
}

}  // namespace zevadev::app
