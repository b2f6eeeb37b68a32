#pragma once

// The keymap: bindings of keystrokes to actions under optional context predicates, and the
// resolution order for a typed keystroke.
//
// Resolution: of the bindings whose keystroke matches and whose predicate holds for the chain,
// the one whose match reaches closest to the focused element comes first (a binding without a
// predicate reaches nowhere and comes last); among equals, the one added later comes first. The
// window dispatches them in this order until a handler does not propagate.

#include "zevadev/ui/action.hpp"
#include "zevadev/ui/key_context.hpp"
#include "zevadev/ui/keystroke.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::ui {

struct KeyBinding {
    Keystroke keystroke;
    std::shared_ptr<const Action> action;
    std::optional<ContextPredicate> predicate;

    static std::expected<KeyBinding, std::string> make(std::string_view keystroke,
                                                       std::unique_ptr<Action> action,
                                                       std::optional<std::string_view> predicate);
    template <class A>
    static std::expected<KeyBinding, std::string> of(
        std::string_view keystroke, std::optional<std::string_view> predicate = std::nullopt) {
        return make(keystroke, std::make_unique<A>(), predicate);
    }
};

class Keymap {
public:
    void add_bindings(std::vector<KeyBinding> bindings);
    void clear() { bindings_.clear(); }

    // The matching bindings, most preferred first.
    std::vector<const KeyBinding*> resolve(const Keystroke& typed, ContextChain chain) const;
    // The preferred binding of an action that holds for the chain, for tooltips and menus.
    std::optional<Keystroke> binding_for_action(std::string_view action_name,
                                                ContextChain chain) const;
    std::size_t size() const { return bindings_.size(); }

private:
    std::vector<KeyBinding> bindings_;
};

}  // namespace zevadev::ui
