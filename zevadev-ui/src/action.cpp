/*
 * Keeps one process-wide list of action records and builds action objects from their names,
 * handing a JSON argument to the matching record. The registrations at the end name the
 * text-editing and menu actions, so that code holding just a name, such as a menu item, can build
 * one.
 */
#include "zevadev/ui/action.hpp"

namespace zevadev::ui {

ActionRegistry& ActionRegistry::global() {
    // Built on first use, so registrations from static initialisers of any order find it.
    static ActionRegistry registry;
    return registry;
}

// The first record under a name wins and a later one is dropped silently. Aliases are not compared
// here.
void ActionRegistry::submit(ActionRegistration record) {
    if (contains(record.name)) return;
    records_.push_back(std::move(record));
}

std::expected<std::unique_ptr<Action>, std::string> ActionRegistry::build(
    std::string_view name, platform::json::Value argument) const {
    // Records are tried in registration order, by name or alias, and the first match returns at
    // once, so the argument is moved from at most once. An unmatched name comes back as an error
    // text.
    for (const auto& r : records_) {
        bool alias = false;
        for (const auto& a : r.deprecated_aliases) alias = alias || a == name;
        if (r.name == name || alias) return r.build(std::move(argument));
    }
    std::string m = "unknown action \"";
    m += name;
    m += "\"";
    return std::unexpected(std::move(m));
}

bool ActionRegistry::contains(std::string_view name) const {
    for (const auto& r : records_)
        if (r.name == name) return true;
    return false;
}

std::vector<std::string> ActionRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.name);
    return out;
}

}  // namespace zevadev::ui

namespace zevadev::ui::input {
ZV_REGISTER_ACTION(Backspace);
ZV_REGISTER_ACTION(Delete);
ZV_REGISTER_ACTION(Left);
ZV_REGISTER_ACTION(Right);
ZV_REGISTER_ACTION(SelectLeft);
ZV_REGISTER_ACTION(SelectRight);
ZV_REGISTER_ACTION(Home);
ZV_REGISTER_ACTION(End);
ZV_REGISTER_ACTION(Up);
ZV_REGISTER_ACTION(Down);
ZV_REGISTER_ACTION(SelectAll);
ZV_REGISTER_ACTION(Copy);
ZV_REGISTER_ACTION(Cut);
ZV_REGISTER_ACTION(Paste);
ZV_REGISTER_ACTION(Undo);
ZV_REGISTER_ACTION(Redo);
ZV_REGISTER_ACTION(Enter);
ZV_REGISTER_ACTION(Newline);
}  // namespace zevadev::ui::input

namespace zevadev::ui::menu {
ZV_REGISTER_ACTION(Cancel);
ZV_REGISTER_ACTION(Confirm);
ZV_REGISTER_ACTION(SelectNext);
ZV_REGISTER_ACTION(SelectPrev);
ZV_REGISTER_ACTION(SelectChild);
ZV_REGISTER_ACTION(SelectParent);
}  // namespace zevadev::ui::menu
