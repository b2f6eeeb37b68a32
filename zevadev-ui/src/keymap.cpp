/*
 * Holds key bindings and picks among them by keystroke, context and order of addition. rank scores
 * a binding through its predicate's match depth, and both lookups prefer the higher rank, then the
 * later binding. resolve returns the whole list, best first, while binding_for_action goes the
 * other way, from an action name to one keystroke.
 */
#include "zevadev/ui/keymap.hpp"

#include <algorithm>

namespace zevadev::ui {

std::expected<KeyBinding, std::string> KeyBinding::make(std::string_view keystroke,
                                                        std::unique_ptr<Action> action,
                                                        std::optional<std::string_view> predicate) {
    auto k = Keystroke::parse(keystroke);
    if (!k) return std::unexpected(k.error());
    KeyBinding b;
    b.keystroke = std::move(*k);
    b.action = std::move(action);
    if (predicate) {
        // A predicate that does not parse fails the whole binding; the action, already moved in,
        // is destroyed with it.
        auto p = ContextPredicate::parse(*predicate);
        if (!p) return std::unexpected(p.error());
        b.predicate = std::move(*p);
    }
    return b;
}

void Keymap::add_bindings(std::vector<KeyBinding> bindings) {
    for (auto& b : bindings) bindings_.push_back(std::move(b));
}

namespace {
// -1 for no predicate, the match depth otherwise; none when the predicate fails.
std::optional<long> rank(const KeyBinding& b, ContextChain chain) {
    if (!b.predicate) return -1;
    auto d = b.predicate->match_depth(chain);
    if (!d) return std::nullopt;
    return static_cast<long>(*d);
}
}  // namespace

std::vector<const KeyBinding*> Keymap::resolve(const Keystroke& typed, ContextChain chain) const {
    struct Candidate {
        long rank;
        std::size_t order;
        const KeyBinding* binding;
    };
    std::vector<Candidate> found;
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const auto& b = bindings_[i];
        if (!b.keystroke.matches(typed)) continue;
        if (auto r = rank(b, chain)) found.push_back({*r, i, &b});
    }
    // With order as tie-break, a binding added later overrides an earlier one of the same depth; a
    // binding without predicate, at -1, comes after even a match at depth 0.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.order > b.order;
    });
    std::vector<const KeyBinding*> out;
    for (const auto& c : found) out.push_back(c.binding);
    return out;
}

std::optional<Keystroke> Keymap::binding_for_action(std::string_view action_name,
                                                    ContextChain chain) const {
    const KeyBinding* best = nullptr;
    // Below the -1 of a binding without a predicate, so such a binding can still be chosen.
    long best_rank = -2;
    for (const auto& b : bindings_) {
        if (b.action->name() != action_name) continue;
        auto r = rank(b, chain);
        if (!r) continue;
        if (*r >= best_rank) {
            best_rank = *r;
            best = &b;
        }
    }
    if (!best) return std::nullopt;
    return best->keystroke;
}

}  // namespace zevadev::ui
