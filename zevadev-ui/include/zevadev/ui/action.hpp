#pragma once

// Actions: dataless commands known by name ("zevadev::CellUp"). Each action type has exactly
// one value. Registration records are collected in one global registry, by static initialisers
// (ZV_REGISTER_ACTION) or explicitly (register_action), before menus and key bindings are made.

#include "zevadev/platform/json.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace zevadev::ui {

class Action {
public:
    virtual ~Action() = default;
    virtual std::type_index type() const = 0;
    virtual std::unique_ptr<Action> boxed_clone() const = 0;
    // True exactly when the other action has the same type.
    virtual bool equals(const Action& other) const = 0;
    virtual std::string_view name() const = 0;
};

// Base of the program's actions: `struct CellUp : UnitAction<CellUp> { static constexpr
// std::string_view action_name = "zevadev::CellUp"; };`
template <class Self>
class UnitAction : public Action {
public:
    std::type_index type() const override { return typeid(Self); }
    std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Self>(); }
    bool equals(const Action& other) const override { return other.type() == type(); }
    std::string_view name() const override { return Self::action_name; }
};

struct ActionRegistration {
    std::string name;
    // Builds the action from its JSON argument; unit actions release it unread and never fail.
    std::function<std::unique_ptr<Action>(platform::json::Value argument)> build;
    std::optional<std::string> json_schema;
    std::vector<std::string> deprecated_aliases;
    std::optional<std::string> deprecation_message;
    std::optional<std::string> documentation;
    std::type_index type = typeid(void);
};

class ActionRegistry {
public:
    static ActionRegistry& global();

    // A second record under a known name replaces nothing and is ignored.
    void submit(ActionRegistration record);
    std::expected<std::unique_ptr<Action>, std::string> build(
        std::string_view name, platform::json::Value argument = {}) const;
    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::vector<ActionRegistration> records_;
};

template <class A>
ActionRegistration unit_action_registration() {
    ActionRegistration r;
    r.name = std::string(A::action_name);
    r.build = [](platform::json::Value) -> std::unique_ptr<Action> { return std::make_unique<A>(); };
    r.type = typeid(A);
    return r;
}

template <class A>
void register_action() {
    ActionRegistry::global().submit(unit_action_registration<A>());
}

template <class A>
struct ActionRegistrar {
    ActionRegistrar() { register_action<A>(); }
};

}  // namespace zevadev::ui

// Declares a unit action type `Name` named "<ns>::Name"; use inside the matching namespace.
#define ZV_ACTION(ns, Name)                                            \
    struct Name final : ::zevadev::ui::UnitAction<Name> {              \
        static constexpr std::string_view action_name = ns "::" #Name; \
    }

// Registers an action at load time; place in exactly one .cpp of the program.
#define ZV_REGISTER_ACTION(Type) \
    static const ::zevadev::ui::ActionRegistrar<Type> zv_action_registrar_##Type {}

// The kit's own actions.
namespace zevadev::ui::input {
ZV_ACTION("input", Backspace);
ZV_ACTION("input", Delete);
ZV_ACTION("input", Left);
ZV_ACTION("input", Right);
ZV_ACTION("input", SelectLeft);
ZV_ACTION("input", SelectRight);
ZV_ACTION("input", Home);
ZV_ACTION("input", End);
ZV_ACTION("input", Up);
ZV_ACTION("input", Down);
ZV_ACTION("input", SelectAll);
ZV_ACTION("input", Copy);
ZV_ACTION("input", Cut);
ZV_ACTION("input", Paste);
ZV_ACTION("input", Undo);
ZV_ACTION("input", Redo);
ZV_ACTION("input", Enter);
ZV_ACTION("input", Newline);
}  // namespace zevadev::ui::input

namespace zevadev::ui::menu {
ZV_ACTION("menu", Cancel);
ZV_ACTION("menu", Confirm);
ZV_ACTION("menu", SelectNext);
ZV_ACTION("menu", SelectPrev);
ZV_ACTION("menu", SelectChild);   // opens the highlighted entry's submenu
ZV_ACTION("menu", SelectParent);  // closes a submenu, back to the menu it hangs from
}  // namespace zevadev::ui::menu
