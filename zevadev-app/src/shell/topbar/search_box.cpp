/*
 * Runs the row search box: opening and closing it, reacting to its input's events, and moving
 * through the loaded matches. The input is made once and kept in the table bar state, so closing
 * empties it rather than destroying it. Enter either steps to the next match or starts a search,
 * depending on whether the loaded results belong to the text now typed. Losing the focus closes
 * the box when nothing was typed.
 */
#include "shell/topbar/search_box.hpp"

#include "shell/shell.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/topbar/table_bar_state.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // A character outside the set is known to exist here, so `last` is valid. For two spaces, "ab"
    // and one space, first is 2 and last is 3, which keeps 2 characters.
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string input_text(const Shell& shell) {
    const auto& input = shell.table_bar.search_input;
    return input ? input->read([](const ui::TextInput& t) { return t.text(); }) : std::string();
}

// Asks the store for the first page of matches; searching rows arrives with the cell search
// reads, so for now a search says plainly that it is not available.
void start_search(Shell& shell, ui::App& app) {
    auto& bar = shell.table_bar;
    // A blank query drops the old results, so no counter or match outlives the text it was made
    // for.
    if (trimmed(input_text(shell)).empty()) {
        bar.search_results.reset();
        return;
    }
    show_plain_notice(shell, not_built::kSearch, app);
}

}  // namespace

void open_search(Shell& shell, ui::Window& window) {
    auto& bar = shell.table_bar;
    if (!bar.search_input) {
        ui::TextInput::Options options;
        options.id = "search-input";
        options.placeholder = "Search rows";
        auto input = ui::make_entity<ui::TextInput>(options);
        // The subscription is stored next to the input so that the handler stays connected. It
        // reaches the shell through its own handle, not the `shell` reference, but holds `app` by
        // reference, so the app must outlive it.
        bar.search_subscriptions.push_back(input.subscribe<ui::TextInputEvent>(
            [self = shell.self, &app = window.app()](const ui::TextInputEvent& e) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    if (e.kind == ui::TextInputEvent::Kind::Enter) {
                        search_enter(s, app);
                    } else if (e.kind == ui::TextInputEvent::Kind::FocusLost &&
                               s.table_bar.search_open && input_text(s).empty()) {
                        // The text is not trimmed here, so a box holding just spaces stays open
                        // when it loses the focus.
                        close_search(s);
                    } else {
                        // Other events change nothing in the shell, so they skip the redraw
                        // request below.
                        return;
                    }
                    cx.notify();
                });
            }));
        bar.search_input = std::move(input);
    }
    const auto focus =
        bar.search_input->read([](const ui::TextInput& t) { return t.focus_handle(); });
    // Tested before the flag and the focus are set below; afterwards the condition would hold on
    // every call and the box could not stay open.
    if (bar.search_open && window.is_focused(focus)) {
        close_search(shell);
        return;
    }
    bar.search_open = true;
    window.focus(focus);
}

void close_search(Shell& shell) {
    auto& bar = shell.table_bar;
    bar.search_open = false;
    bar.search_results.reset();
    if (bar.search_input)
        bar.search_input->update(
            [](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(std::string(), true, cx); });
}

std::string search_counter_text(const SearchResults& results) {
    // With page_start 50 and current 2 the ordinal is 53, so a total of 200 with more to come
    // reads "53/200+".
    const std::uint64_t current =
        results.page.empty() ? 0 : results.page_start + results.current + 1;
    return std::to_string(current) + "/" + std::to_string(results.total) +
           (results.more ? "+" : "");
}

void step_search_match(Shell& shell, bool forward) {
    auto& results = shell.table_bar.search_results;
    if (!results || results->page.empty()) return;
    auto& r = *results;
    // Wrapping is allowed when the page starts at 0, covers the total and no more matches are
    // pending. A page of 7 out of 7 wraps; 50 out of 120 stops at its ends.
    const bool whole = r.page_start == 0 && r.page.size() >= r.total && !r.more;
    if (forward) {
        if (r.current + 1 < r.page.size()) {
            ++r.current;
        } else if (whole) {
            r.current = 0;
        }
    } else {
        if (r.current > 0) {
            --r.current;
        } else if (whole) {
            // Cannot underflow, because an empty page has already returned above.
            r.current = r.page.size() - 1;
        }
    }
}

void search_enter(Shell& shell, ui::App& app) {
    const auto& results = shell.table_bar.search_results;
    // The typed text is trimmed before the comparison, so spaces added around the same query step
    // to the next match instead of searching again.
    if (!results || trimmed(input_text(shell)) != results->query) {
        start_search(shell, app);
        return;
    }
    step_search_match(shell, true);
}

}  // namespace zevadev::app
