/*
 * Checks how key bindings are chosen from the contexts around the focus. Predicates are parsed
 * from text and evaluated against a chain of contexts running from the outermost to the innermost;
 * the keymap uses them to return the matching bindings with the preferred one first. The last test
 * covers the registry that builds actions from their names.
 */
#include "zevadev/ui/key_context.hpp"
#include "zevadev/ui/keymap.hpp"

#include <gtest/gtest.h>

namespace zevadev::ui {
namespace {

// Puts an empty context in front as the root, so chain_of({}) still has one entry. The names
// follow from the outside in.
std::vector<KeyContext> chain_of(std::initializer_list<const char*> names) {
    std::vector<KeyContext> c{KeyContext{}};
    for (const char* n : names) c.push_back(KeyContext::parse(n));
    return c;
}

// The table fixes three points: a plain name may match anywhere in the chain, "A > B" needs B
// somewhere below A but not directly below it, and a negated name fails if that name is anywhere
// in the chain.
TEST(ContextPredicate, Evaluates) {
    struct Case {
        const char* predicate;
        std::vector<KeyContext> chain;
        bool holds;
    } cases[] = {
        {"DataTable", chain_of({"Workspace", "DataTable"}), true},
        {"DataTable", chain_of({"Workspace"}), false},
        {"FilterForm > Input", chain_of({"FilterForm", "Input"}), true},
        {"FilterForm > Input", chain_of({"FilterForm", "Popover", "Input"}), true},
        {"FilterForm > Input", chain_of({"Input", "FilterForm"}), false},
        {"FilterForm > Input", chain_of({"FilterForm"}), false},
        {"FilterForm && !Input", chain_of({"FilterForm"}), true},
        {"FilterForm && !Input", chain_of({"FilterForm", "Input"}), false},
        {"!Input", chain_of({}), true},
        {"!Input", chain_of({"DataTable", "Input"}), false},
        {"DataTable && !Input", chain_of({"DataTable"}), true},
        {"ExpandedEditor > Input", chain_of({"DataTable", "ExpandedEditor", "Input"}), true},
        {"A || B", chain_of({"B"}), true},
        {"!(A || B)", chain_of({"B"}), false},
    };
    for (const auto& c : cases) {
        auto p = ContextPredicate::parse(c.predicate);
        ASSERT_TRUE(p.has_value()) << c.predicate << ": " << p.error();
        EXPECT_EQ(p->eval(c.chain), c.holds) << c.predicate;
    }
}

// Operators with a missing side, an unclosed bracket and two names with no operator between them
// must fail to parse rather than be read as something looser.
TEST(ContextPredicate, RefusesBadTexts) {
    for (const char* bad : {"", "&&", "A &&", "(A", "A > ", "!", "A B"})
        EXPECT_FALSE(ContextPredicate::parse(bad).has_value()) << bad;
}

// A stand-alone action known only by its name, so one type can play many actions. The view
// returned by name() points into n_ and lasts only as long as the object.
struct Named : Action {
    explicit Named(std::string n) : n_(std::move(n)) {}
    std::type_index type() const override { return typeid(Named); }
    std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Named>(n_); }
    bool equals(const Action& o) const override { return o.name() == n_; }
    std::string_view name() const override { return n_; }
    std::string n_;
};

TEST(Keymap, PrefersClosestContextThenLaterBinding) {
    Keymap km;
    // Adds one binding per call, so the order of the calls below is the order that settles ties. A
    // failed ASSERT in here leaves only the lambda, not the test.
    auto add = [&](const char* keys, const char* action, std::optional<std::string_view> ctx) {
        auto b = KeyBinding::make(keys, std::make_unique<Named>(action), ctx);
        ASSERT_TRUE(b.has_value());
        std::vector<KeyBinding> v;
        v.push_back(std::move(*b));
        km.add_bindings(std::move(v));
    };
    add("left", "kit::SelectColumn", "DataTable");  // the kit's own, added first
    add("escape", "CellEscape", "DataTable");
    add("left", "CellLeft", "DataTable");
    add("escape", "ClosePanel", "!Input");
    add("escape", "FormEscape", "FilterForm");
    add("backspace", "input::Backspace", "Input");
    add("backspace", "FormBackspace", "FilterForm > Input");
    add("secondary-q", "Quit", std::nullopt);

    // Returns the names of the matching bindings, best first. They are copied into strings, so the
    // result doesn't depend on the keymap's own storage.
    auto order = [&](const char* keys, std::vector<KeyContext> chain) {
        auto typed = Keystroke::parse(keys);
        std::vector<std::string> names;
        for (auto* b : km.resolve(*typed, chain)) names.emplace_back(b->action->name());
        return names;
    };
    using V = std::vector<std::string>;
    // Both bindings match on the same context, so the one added later wins and the kit's binding
    // becomes the fallback.
    EXPECT_EQ(order("left", chain_of({"DataTable"})), (V{"CellLeft", "kit::SelectColumn"}));
    // ClosePanel was added after CellEscape yet comes second: a match on the named inner context
    // beats a bare negation, whatever the order of adding.
    EXPECT_EQ(order("escape", chain_of({"DataTable"})), (V{"CellEscape", "ClosePanel"}));
    EXPECT_EQ(order("escape", chain_of({"FilterForm"})), (V{"FormEscape", "ClosePanel"}));
    // DataTable still matches from further out, while the Input inside it rules out "!Input".
    EXPECT_EQ(order("escape", chain_of({"DataTable", "Input"})), (V{"CellEscape"}));
    EXPECT_EQ(order("escape", chain_of({"Input"})), (V{}));
    // Both predicates end at Input and so are equally close; being added later puts FormBackspace
    // first.
    EXPECT_EQ(order("backspace", chain_of({"FilterForm", "Input"})),
              (V{"FormBackspace", "input::Backspace"}));
    EXPECT_EQ(order("secondary-q", chain_of({"DataTable", "Input"})), (V{"Quit"}));
    // Looks the other way, from an action's name to its keys. Quit has no context, so it is found
    // even with only the root in the chain.
    auto tip = km.binding_for_action("Quit", chain_of({}));
    ASSERT_TRUE(tip.has_value());
    EXPECT_EQ(tip->text(), "secondary-q");
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::registry_actions {
ZV_ACTION("zevadev", CellUp);
ZV_REGISTER_ACTION(CellUp);
}  // namespace zevadev::registry_actions

namespace zevadev::ui {
namespace {

TEST(ActionRegistry, BuildsByNameAndIgnoresArguments) {
    auto& reg = ActionRegistry::global();
    ASSERT_TRUE(reg.contains("zevadev::CellUp"));
    // CellUp takes no arguments, so the extra JSON member must be ignored and not make the build
    // fail.
    auto a = reg.build("zevadev::CellUp", platform::json::Value::object(
                                             {{"ignored", platform::json::Value::from_i64(1)}}));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ((*a)->name(), "zevadev::CellUp");
    EXPECT_TRUE((*a)->equals(registry_actions::CellUp{}));
    EXPECT_FALSE((*a)->equals(input::Paste{}));
    // A clone must equal its source, even though it is a separate object.
    EXPECT_TRUE((*a)->boxed_clone()->equals(**a));
    auto missing = reg.build("zevadev::NoSuchAction");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "unknown action \"zevadev::NoSuchAction\"");
    EXPECT_TRUE(reg.contains("input::Paste"));  // the kit's own
}

}  // namespace
}  // namespace zevadev::ui
