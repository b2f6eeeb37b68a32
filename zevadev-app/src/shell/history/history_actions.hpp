#pragma once

// What a history row does: its detail toggle, the jump to a commit it names, and its action
// menu (undo this one change, restore, fork, open the table as it was).

#include <cstdint>
#include <optional>
#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// A row click: a collapsed row opens its detail and asks whether its change can be undone; an
// open one closes.
void request_commit_detail(Shell& shell, const std::string& table_id, const std::string& commit_id,
                           ui::App& app);

// Highlights the commit and brings its row (day headers counted under the Time sort) to the
// top of the list as last drawn; a commit that is not listed only changes the highlight.
void scroll_history_to_commit(Shell& shell, const std::string& commit_id, ui::Window& window);

// Opens the history panel (making the commit's table the active one), reads the table as it
// was right after the commit and shows it read-only in place of the grid; a refusal or failure
// shows its sentence in the table's error banner. Of several requests only the newest shows.
void open_history_version(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                          std::string table_id, std::string commit_id, std::string label);

// The action bar of row `i`: the undo check's reason, when there is one, over the four buttons
// (stacked inside the action menu, a wrapping row elsewhere). None without a table or before
// the undo check of (table, commit) has answered.
std::optional<ui::Element> history_action_bar(const ui::Theme& theme, const Shell& shell,
                                              const ui::WeakEntity<Shell>& self, std::int64_t i,
                                              const std::optional<std::string>& table_id,
                                              const std::string& commit_id,
                                              const std::string& short_id, bool in_menu);

// The overflow button of row `i` and, while it is the open one, its action menu.
ui::Element render_history_overflow(Shell& shell, ui::ViewContext<Shell>& cx, std::int64_t i,
                                    const std::string& commit_id, const std::string& short_id);

}  // namespace zevadev::app
