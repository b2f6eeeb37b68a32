#pragma once

// The open table's search box: the run of a search from the typed text (debounced), the pages
// of matches fetched in the background, and the current match stepped forwards and backwards
// across pages with wrap-around.
//
// Design notes
// - Every run and every clear raises `generation`; a page carries the generation it was asked
//   under and is dropped on arrival when that moved on, so at most one search is current.
// - `results` is none while a new search is in flight and after a clear. `total` and
//   `total_capped` come with a search's first page and never change with later pages.
// - `page_cursors[i]` is the row after which page i was asked for (none for page 0);
//   `page_starts[i]` the ordinal of page i's first match, written when page i is first reached
//   by stepping forwards. Invariant: page_index < page_cursors.size(), and when hits is not
//   empty, hit_index < hits.size() and page_index < page_starts.size().
// - A full page whose last row goes on past the page is cut before that row, so the next page
//   (which starts after the last kept row) holds all of its matches and no ordinal is skipped.
// - The store is read through the workspace's access of its kind (the role fence for a cloud
//   workspace) with the read capability; the page job copies everything it needs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevadev/query/filter_spec.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::storage {
struct CellSearchPage;
}

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

inline constexpr std::int64_t kSearchPageLimit = 100;
inline constexpr std::size_t kSearchMinChars = 3;  // an unforced run needs this many
inline constexpr std::chrono::milliseconds kSearchDebounce{120};

struct SearchHit {
    std::int64_t row = 0;         // the row's position in the view's order
    std::size_t field_index = 0;  // in the table's field list
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchResults {
    std::vector<std::optional<std::int64_t>> page_cursors{std::nullopt};
    std::vector<std::uint64_t> page_starts{0};
    std::vector<SearchHit> hits;
    std::uint64_t total = 0;
    std::size_t page_index = 0;
    std::size_t hit_index = 0;
};

// What one page fetch was asked with; the job captures it by value.
struct SearchPageRequest {
    std::uint64_t generation = 0;
    std::optional<std::int64_t> cursor;
    std::size_t page_index = 0;
    bool backwards = false;  // the page's last match becomes current
    bool fresh = false;      // the first page of a new search
    std::string table_id;
    std::vector<std::string> field_ids;      // the shown fields in display order
    std::vector<std::size_t> field_indices;  // their indices in the table's field list
    query::FilterSpec filter;
    std::vector<query::SortKey> sorts;
    std::string query;
};

// One fetched page: an error text, or (row, ordinal in the request's fields) pairs with the
// counted total.
struct SearchPage {
    std::optional<std::string> error;
    std::vector<std::pair<std::int64_t, std::size_t>> hits;
    std::uint64_t total = 0;
    bool capped = false;
};

// The search state of the shell's open table.
struct TableSearchState {
    std::uint64_t generation = 0;
    std::optional<std::string> query;  // the trimmed text of the last run
    std::optional<SearchResults> results;
    bool total_capped = false;
    std::optional<SearchHit> current;  // the grid's current-match cell
    ui::Task debounce;
};

struct SearchSelect {
    SearchHit hit;
};
struct SearchFetch {
    std::optional<std::int64_t> cursor;
    std::size_t page_index = 0;
    bool backwards = false;
};
using SearchMove = std::variant<SearchSelect, SearchFetch>;

// The text with Unicode white space trimmed; none when nothing is left.
std::optional<std::string> read_search_text(std::string_view text);

// The store's page as the box keeps it: hits on fields outside the request (or at a negative
// row) are dropped.
SearchPage search_page_from(const storage::CellSearchPage& page,
                            const std::vector<std::string>& field_ids);

// Applies a page that arrived: false (and nothing changed) when its generation is stale.
bool apply_search_page(TableSearchState& state, const SearchPage& page,
                       const SearchPageRequest& request);

// The next match, or the page to fetch for it.
SearchMove next_search_position(SearchResults& results);

// The move for the previous (false) or next (true) match; none without a current search.
std::optional<SearchMove> search_step(TableSearchState& state, bool forward);

// "{ordinal}/{total}" and "+" when the store counted more; the ordinal is 0 without hits.
std::string search_counter_text(const SearchResults& results, bool capped);

// ---- the shell's box

// Opens the box (making "search-input", placeholder "Search rows", on first use) and focuses the
// input; closes it when the input already has the focus.
void toggle_table_search(Shell& shell, ui::Window& window);
// Closes the box, clears the search and empties the input.
void close_table_search(Shell& shell);
// Drops the search: no results, no query, no current match, a pending run cancelled.
void clear_search(Shell& shell);
// Starts a search from the input's text: forced by Enter, else only from three characters.
void run_search(Shell& shell, ui::App& app, bool forced);
// Fetches one page of the current search in the background.
void spawn_search_page(Shell& shell, ui::App& app, const std::string& query,
                       std::optional<std::int64_t> cursor, std::size_t page_index, bool backwards);
// The previous or next match, fetching a page when it is needed.
void step_search_match(Shell& shell, ui::App& app, bool forward);
// Enter in the input: the next match for the text searched already, else a new search.
void search_enter(Shell& shell, ui::App& app);

}  // namespace zevadev::app
