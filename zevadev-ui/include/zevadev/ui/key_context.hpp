#pragma once

// Key contexts and context predicates. Elements declare contexts ("DataTable", "Input"); the
// chain runs from the window's root to the focused element. A predicate is a name, "!" p,
// p "&&" q, p "||" q, p ">" q (q inside p) or a parenthesised predicate; ">" binds tighter than
// "&&", which binds tighter than "||".

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::ui {

// The names one element declares ("DataTable", or several separated by spaces).
struct KeyContext {
    std::vector<std::string> names;
    static KeyContext parse(std::string_view text);
    bool contains(std::string_view name) const;
};

using ContextChain = std::span<const KeyContext>;

class ContextPredicate {
public:
    static std::expected<ContextPredicate, std::string> parse(std::string_view text);

    // Whether the predicate holds for the chain (root first, focused element last).
    bool eval(ContextChain chain) const;
    // How deep the match reaches: the index of the shortest prefix of the chain for which the
    // predicate holds, when it holds for the whole chain. Higher means closer to the focus.
    std::optional<std::size_t> match_depth(ContextChain chain) const;

    const std::string& text() const { return text_; }

    struct Node;

private:
    std::shared_ptr<const Node> root_;
    std::string text_;
};

}  // namespace zevadev::ui
