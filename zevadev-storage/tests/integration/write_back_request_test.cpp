/*
 * Feeds input maps to the two request readers and compares the typed request or the refusal that
 * comes back, with no store involved. The send cases wrap a map in a config and go through
 * read_send_request; the find cases hand the map straight to read_find_request. Each table starts
 * from a base map that is accepted as it stands and changes at most one key, so a refusal can be
 * put down to that key. The path rules that the list mappings depend on are then tested alone
 * through path_to_pointer.
 */
#include "zevadev/storage/integration/write_back_request.hpp"

#include <gtest/gtest.h>

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::InputBinding;
using model::InputMap;
using model::StorageError;

// The parse result is dereferenced unchecked, so text must be valid JSON. A text constant
// therefore carries its own quotes inside the raw string.
InputBinding constant(const std::string& text) { return InputBinding::value(*json::parse(text)); }

model::EnrichmentConfig config(const char* method, InputMap inputs) {
    model::EnrichmentConfig c;
    c.provider_id = "zevadev";
    c.method_id = method;
    c.input_map = std::move(inputs);
    return c;
}

// Folds both outcomes into one string so that a single column of the case table can expect either.
// Just the label of the error is compared here, not its kind.
std::string failure(const std::expected<SendRequest, StorageError>& got) {
    return got ? "ok" : std::string(got.error().label());
}

TEST(WriteBackRequest, SendRequestRules) {
    const InputMap row = {{"target_table", constant(R"("tab_b")")},
                          {"mapping", constant(R"([{"from":"","to_field_id":"b_name"}])")}};
    // Valid for send_list, and chosen to show normalisation: one path is a pointer with spaces
    // around it, the other is dotted, and the table name has outer spaces. The empty item_key
    // array counts as given, whereas leaving the key out is refused.
    const InputMap list = {{"target_table", constant(R"(" tab_b ")")},
                           {"list", InputBinding::field_id("a_items")},
                           {"item_key", constant(R"([])")},
                           {"mapping", constant(R"([{"from":" /company/name ","to_field_id":"b"},)"
                                                R"({"from":"company.domain","to_field_id":"c"}])")}};
    // Takes the map by value, so row and list stay unchanged for the next case. Indexing replaces
    // a key that exists, such as mapping, and adds one that does not, such as overwrite.
    auto with = [](InputMap m, const char* key, InputBinding b) {
        m[key] = std::move(b);
        return m;
    };
    struct Case {
        const char* name;
        model::EnrichmentConfig config;
        const char* expected;  // "ok" or the failure's label
    };
    // A blank from in a list mapping is reported as inputs.path, the label path_to_pointer gives,
    // while a blank to_field_id or an empty mapping is reported as inputs.mapping. For overwrite,
    // a field binding passes but a constant null or unknown text does not.
    const std::vector<Case> cases = {
        {"empty from on send_row", config("send_row", row), "ok"},
        {"blank to_field_id", config("send_row", with(row, "mapping", constant(R"([{"from":"a","to_field_id":" "}])"))),
         "inputs.mapping"},
        {"no entries", config("send_row", with(row, "mapping", constant("[]"))), "inputs.mapping"},
        {"overwrite from a field", config("send_row", with(row, "overwrite", InputBinding::field_id("f"))), "ok"},
        {"overwrite null", config("send_row", with(row, "overwrite", constant("null"))), "inputs.overwrite"},
        {"overwrite other text", config("send_row", with(row, "overwrite", constant(R"("Supplied")"))),
         "inputs.overwrite"},
        {"blank match field", config("send_row", with(row, "match_field", constant(R"(" ")"))),
         "inputs.match_field"},
        {"target table of spaces", config("send_row", with(row, "target_table", constant(R"("  ")"))),
         "inputs.target_table"},
        {"send_list", config("send_list", list), "ok"},
        {"list from white space", config("send_list", with(list, "mapping", constant(R"([{"from":"  ","to_field_id":"b"}])"))),
         "inputs.path"},
        {"list as constant", config("send_list", with(list, "list", constant("[]"))), "inputs.list"},
        {"list path refused", config("send_list", with(list, "list", InputBinding::json_path("a", "a..b"))),
         "inputs.list"},
        {"item key not text", config("send_list", with(list, "item_key", constant("[1]"))), "inputs.item_key"},
        {"item key absent", config("send_list", [&] { InputMap m = list; m.erase("item_key"); return m; }()),
         "inputs.item_key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(read_send_request(c.config)), c.expected);
    }

    auto got = read_send_request(config("send_list", with(list, "overwrite", constant(R"("fill_empty")"))));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->target_table, " tab_b ");  // kept with its spaces
    // Both spellings end as pointers: the first loses its outer spaces, and the dot in the second
    // becomes a slash.
    EXPECT_EQ(got->mappings, (std::vector<std::pair<std::string, std::string>>{
                                 {"/company/name", "b"}, {"/company/domain", "c"}}));
    EXPECT_EQ(got->list_source, (std::pair<std::string, std::string>{"a_items", ""}));
    EXPECT_TRUE(got->item_keys.empty());
    EXPECT_TRUE(got->fill_empty);
    // send_row keeps a from as it is and reads no list.
    auto sent_row = read_send_request(config("send_row", list));
    ASSERT_TRUE(sent_row);
    EXPECT_EQ(sent_row->mappings[0].first, " /company/name ");
    EXPECT_FALSE(sent_row->list_source);
}

TEST(WriteBackRequest, FindRequestRules) {
    const InputMap base = {{"value", InputBinding::field_id("a_name")},
                           {"target_table", constant(R"("tab_b")")},
                           {"target_field", constant(R"("b_name")")}};
    struct Case {
        const char* name;
        const char* key;
        InputBinding binding;
        std::optional<std::uint64_t> limit;  // none: InvalidValue with `label`
        const char* label = "";
    };
    // Constants 0 and 500 are taken as given. A template is accepted without being resolved and
    // yields 10, the same limit as when the key is absent. Negative, fractional and text constants
    // are refused, not rounded or converted.
    const std::vector<Case> cases = {
        {"limit 0", "limit", constant("0"), 0},
        {"limit 500", "limit", constant("500"), 500},
        {"limit from a template", "limit", InputBinding::template_text("{{x}}"), 10},
        {"limit -1", "limit", constant("-1"), std::nullopt, "inputs.limit"},
        {"limit 2.5", "limit", constant("2.5"), std::nullopt, "inputs.limit"},
        {"limit text", "limit", constant(R"("5")"), std::nullopt, "inputs.limit"},
        {"value with a path", "value", InputBinding::json_path("a_name", "/x"), std::nullopt, "inputs.value"},
        {"value constant", "value", constant(R"("x")"), std::nullopt, "inputs.value"},
        {"return fields not texts", "return_fields", constant("[1]"), std::nullopt, "inputs.return_fields"},
        {"blank target field", "target_field", constant(R"(" ")"), std::nullopt, "inputs.target_field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputMap inputs = base;
        // Works on a fresh copy of base, so a binding from one case cannot leak into the next.
        inputs[c.key] = c.binding;
        auto got = read_find_request(inputs);
        if (!c.limit) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), StorageError::invalid_value(c.label));
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->limit, *c.limit);
    }
    auto defaults = read_find_request(base);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->limit, 10u);
    EXPECT_TRUE(defaults->return_fields.empty());
}

TEST(WriteBackRequest, PathToPointer) {
    // Text that starts with a slash after trimming is read as a pointer; other text is split at
    // its dots. So a/b.c~d splits into a/b and c~d, and JSON Pointer escaping turns these into
    // a~1b and c~0d. A backslash keeps a dot inside its key. Empty segments are refused in both
    // forms.
    for (const auto& [path, expected] : std::vector<std::pair<const char*, const char*>>{
             {" /a/b ", "/a/b"}, {"company.domain", "/company/domain"}, {"a\\.b", "/a.b"},
             {"a/b.c~d", "/a~1b/c~0d"}, {"  ", ""}, {"a..b", ""}, {"/a//b", ""}}) {
        SCOPED_TRACE(path);
        auto got = path_to_pointer(path);
        if (*expected == '\0') {
            EXPECT_EQ(got.error(), StorageError::invalid_value("inputs.path"));
        } else {
            // The fallback text makes an unexpected refusal show up as a plain mismatch instead of
            // reading a value that is not there.
            EXPECT_EQ(got.value_or("<refused>"), expected);
        }
    }
}

}  // namespace
}  // namespace zevadev::storage
