#pragma once

// The top bar's row search box: opening and closing it, its input's events, the match counter
// and stepping through the loaded matches.

#include <cstdint>
#include <string>

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;
struct SearchResults;

// Makes the input on first use ("search-input", placeholder "Search rows") and focuses it; when
// the box is open already, focuses the input, or closes the box when the input has the focus.
void open_search(Shell& shell, ui::Window& window);
// Closes the box, drops the results and empties the input.
void close_search(Shell& shell);

// "{current}/{total}{+}": the current ordinal is 0 for an empty page, else the page's first
// ordinal plus the current position plus 1; "+" when there are more matches than counted.
std::string search_counter_text(const SearchResults& results);

// Moves to the next (forward) or previous match of the loaded page. Past either end of a page
// that holds every match it wraps; otherwise it stays on the first or last match of the page.
void step_search_match(Shell& shell, bool forward);

// Enter in the input: the next match when the results are for the typed query, else a search.
void search_enter(Shell& shell, ui::App& app);

}  // namespace zevadev::app
