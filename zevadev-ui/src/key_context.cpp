/*
 * Parses context predicates into a tree and evaluates them against a chain of key contexts ordered
 * from outermost to innermost. KeyContext::parse gives the names of one element of the chain;
 * ContextPredicate::parse runs the recursive-descent Parser, whose nodes eval_node then walks.
 * From loosest to tightest the operators are ||, &&, > and !, with parentheses for grouping.
 * match_depth adds how far into the chain one must go before the predicate holds.
 */
#include "zevadev/ui/key_context.hpp"

#include <cctype>

namespace zevadev::ui {

// Name fills name alone, Not uses left with right null, and the other kinds need both children.
// Children are const once linked in, so subtrees can be shared.
struct ContextPredicate::Node {
    enum class Kind { Name, Not, And, Or, Inside } kind;
    std::string name;
    std::shared_ptr<const Node> left, right;
};

namespace {

using Node = ContextPredicate::Node;
using NodePtr = std::shared_ptr<const Node>;

class Parser {
public:
    explicit Parser(std::string_view t) : text_(t) {}

    std::expected<NodePtr, std::string> parse_all() {
        auto n = parse_or();
        if (!n) return n;
        skip();
        // Without this check trailing text would be dropped: "a b" would parse as plain "a";
        // instead it fails at offset 2.
        if (pos_ != text_.size()) return error("unexpected text");
        return n;
    }

private:
    std::unexpected<std::string> error(std::string_view why) {
        std::string m = "invalid context predicate \"";
        m += text_;
        m += "\": ";
        m += why;
        m += " at offset ";
        m += std::to_string(pos_);
        return std::unexpected(std::move(m));
    }
    void skip() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    // Leaves pos_ past the whitespace even when the token is absent, which is why error offsets
    // point at the next visible character.
    bool eat(std::string_view token) {
        skip();
        if (text_.substr(pos_, token.size()) != token) return false;
        pos_ += token.size();
        return true;
    }
    static NodePtr binary(Node::Kind k, NodePtr l, NodePtr r) {
        return std::make_shared<Node>(Node{k, {}, std::move(l), std::move(r)});
    }
    std::expected<NodePtr, std::string> parse_or() {
        auto l = parse_and();
        if (!l) return l;
        while (eat("||")) {
            auto r = parse_and();
            if (!r) return r;
            l = binary(Node::Kind::Or, *l, *r);
        }
        return l;
    }
    std::expected<NodePtr, std::string> parse_and() {
        auto l = parse_inside();
        if (!l) return l;
        while (eat("&&")) {
            auto r = parse_inside();
            if (!r) return r;
            l = binary(Node::Kind::And, *l, *r);
        }
        return l;
    }
    // Repeated > groups to the left, so "a > b > c" becomes (a > b) > c. Operands are unary, so
    // "!a > b" negates a alone.
    std::expected<NodePtr, std::string> parse_inside() {
        auto l = parse_unary();
        if (!l) return l;
        while (eat(">")) {
            auto r = parse_unary();
            if (!r) return r;
            l = binary(Node::Kind::Inside, *l, *r);
        }
        return l;
    }
    std::expected<NodePtr, std::string> parse_unary() {
        if (eat("!")) {
            auto inner = parse_unary();
            if (!inner) return inner;
            return std::make_shared<Node>(Node{Node::Kind::Not, {}, *inner, nullptr});
        }
        if (eat("(")) {
            auto inner = parse_or();
            if (!inner) return inner;
            if (!eat(")")) return error("missing \")\"");
            return inner;
        }
        skip();
        std::size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                       text_[pos_] == '_' || text_[pos_] == '-'))
            ++pos_;
        if (pos_ == start) return error("expected a context name");
        return std::make_shared<Node>(Node{
            Node::Kind::Name, std::string(text_.substr(start, pos_ - start)), nullptr, nullptr});
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

bool eval_node(const Node& n, ContextChain chain) {
    switch (n.kind) {
        case Node::Kind::Name:
            for (const auto& c : chain)
                if (c.contains(n.name)) return true;
            return false;
        case Node::Kind::Not: return !eval_node(*n.left, chain);
        case Node::Kind::And: return eval_node(*n.left, chain) && eval_node(*n.right, chain);
        case Node::Kind::Or: return eval_node(*n.left, chain) || eval_node(*n.right, chain);
        // Both sides need at least one context, so a chain shorter than two fails. For Workspace >
        // Editor on [Workspace, Pane, Editor], k = 1 already succeeds: Workspace is in the first
        // part and Editor in [Pane, Editor].
        case Node::Kind::Inside:
            // Some split where the outer part satisfies the left and the inner part the right.
            for (std::size_t k = 1; k < chain.size(); ++k)
                if (eval_node(*n.left, chain.first(k)) && eval_node(*n.right, chain.subspan(k)))
                    return true;
            return false;
    }
    return false;
}

}  // namespace

KeyContext KeyContext::parse(std::string_view text) {
    KeyContext c;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        std::size_t start = pos;
        while (pos < text.size() && text[pos] != ' ') ++pos;
        if (pos > start) c.names.emplace_back(text.substr(start, pos - start));
    }
    return c;
}

bool KeyContext::contains(std::string_view name) const {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

std::expected<ContextPredicate, std::string> ContextPredicate::parse(std::string_view text) {
    Parser p(text);
    auto root = p.parse_all();
    if (!root) return std::unexpected(root.error());
    ContextPredicate pred;
    pred.root_ = *root;
    pred.text_ = std::string(text);
    return pred;
}

bool ContextPredicate::eval(ContextChain chain) const { return eval_node(*root_, chain); }

// Finds the shortest prefix, outermost first, on which the predicate holds, and returns the index
// of its last context: on [Workspace, Pane, Editor] the predicate Pane gives 1 and Workspace gives
// 0. The whole chain is tested first because a negation may hold on a prefix and fail further in.
// The last return is reached for an empty chain alone, with depth 0.
std::optional<std::size_t> ContextPredicate::match_depth(ContextChain chain) const {
    if (!eval(chain)) return std::nullopt;
    for (std::size_t d = 0; d < chain.size(); ++d)
        if (eval(chain.first(d + 1))) return d;
    return chain.empty() ? std::optional<std::size_t>(0)
                         : std::optional<std::size_t>(chain.size() - 1);
}

}  // namespace zevadev::ui
