/*
 * Checks the validation of columns that send rows into another table or look rows up there. Most
 * cases build a config from a method name and an input map, run it against a small set of tables
 * with A as the source, and compare the first reported failure as text. Other tests vary a single
 * input around its limits, follow writing fields from table to table to find cycles, and ask
 * whether a given field writes into a given table. Valid base configs matter here, since an
 * earlier failure would hide the one under test.
 */
#include "zevadev/storage/integration/write_back_config.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::EnrichmentConfig;
using model::FieldType;
using model::InputBinding;
using model::InputMap;
using model::StorageError;

// The argument is JSON text, so a string needs its own inner quotes, as in "\"tab_b\"". The parse
// result is dereferenced unchecked, so it has to be valid JSON.
InputBinding constant(const std::string& text) { return InputBinding::value(*json::parse(text)); }

// Builds a field that already sits in some table and points at a target. Method and target table
// are all it sets, which is enough for the cycle search and for field_writes_back_to.
FieldType writer(const char* method, const char* target) {
    EnrichmentConfig config;
    config.provider_id = "zevadev";
    config.method_id = method;
    config.input_map["target_table"] = constant(std::string("\"") + target + "\"");
    return FieldType::enrichment(std::move(config));
}

// A (source) with fields a_name and a_site; B with b_name, b_site.
const WriteBackTable kA{"tab_a", {{"a_name", "name", "Name", FieldType::text()},
                                  {"a_site", "site", "Site", FieldType::url()}}};
const WriteBackTable kB{"tab_b", {{"b_name", "name", "Name", FieldType::text()},
                                  {"b_site", "site", "Site", FieldType::url()}}};
// A table that exists but has no fields separates a missing field from a missing table.
const WriteBackTable kEmpty{"tab_e", {}};

// An invalid argument becomes "argument reason", and other errors take their printed form. A is
// the source in each call, and the table list includes it, so a cycle back to A can be found.
std::string outcome(const EnrichmentConfig& config,
                    const std::vector<WriteBackTable>& tables = {kA, kB, kEmpty}) {
    auto got = validate_write_back_config(config, kA, tables);
    if (got) return "ok";
    if (got.error().kind() == model::StorageErrorKind::InvalidArgument) {
        const auto& arg = got.error().invalid_argument();
        return arg.argument.value_or("") + " " + arg.reason;
    }
    std::ostringstream out;
    out << got.error();
    return out.str();
}

EnrichmentConfig config(const char* method, InputMap inputs) {
    EnrichmentConfig c;
    c.provider_id = "zevadev";
    c.method_id = method;
    c.input_map = std::move(inputs);
    return c;
}

// Valid when A is the source and B the target; against another target, b_name is not found.
const InputBinding kMapRow = constant(R"([{"from":"a_name","to_field_id":"b_name"}])");

TEST(WriteBackConfig, FirstFailureInStepOrder) {
    // Repeats one valid mapping n times. The entries are identical, so the limit counts entries,
    // and duplicates alone are no failure.
    auto mappings = [](int n) {
        std::string out = "[";
        for (int i = 0; i < n; ++i) {
            out += std::string(i ? "," : "") + R"({"from":"a_name","to_field_id":"b_name"})";
        }
        return out + "]";
    };
    // The two sides of the limit: 256 entries pass and 257 do not.
    const std::string full = mappings(256);
    const std::string many = mappings(257);
    struct Case {
        const char* name;
        EnrichmentConfig config;
        const char* expected;
    };
    const InputBinding tb = constant("\"tab_b\"");
    // Several cases hold more than one mistake, and the expected text names the one that must be
    // reported first. In "unknown key before mapping" the mapping 7 is malformed and the target
    // table is absent, yet the unknown key wins. The last two cases differ by method: a send_list
    // mapping takes from as a path inside a list item, so "company.domain" passes, while send_row
    // takes it as a field of the source and finds none.
    const std::vector<Case> cases = {
        {"empty send_row", config("send_row", {}), "inputs.target_table missing_required"},
        {"empty send_list", config("send_list", {}), "inputs.list missing_required"},
        {"empty find_rows", config("find_rows", {}), "inputs.value missing_required"},
        {"other provider", [] { auto c = config("send_row", {}); c.provider_id = "acme"; return c; }(),
         "InvalidValue(\"method\")"},
        {"other method", config("send_rows", {}), "InvalidValue(\"method\")"},
        {"unknown key before mapping",
         config("send_row", {{"extra", constant("1")}, {"mapping", constant("7")}}),
         "inputs.extra unknown_input"},
        {"target table from a field",
         config("send_row", {{"target_table", InputBinding::field_id("a_name")}}),
         "inputs.target_table constant_not_allowed"},
        {"list as constant", config("send_list", {{"list", constant("[]")}}),
         "inputs.list constant_not_allowed"},
        {"template", config("send_row", {{"mapping", InputBinding::template_text("x")}}),
         "inputs.mapping constant_not_allowed"},
        {"overwrite fill_empty",
         config("send_row", {{"target_table", tb}, {"mapping", kMapRow},
                             {"overwrite", constant("\"fill_empty\"")}}),
         "ok"},
        {"overwrite letter case",
         config("send_row", {{"target_table", tb}, {"mapping", kMapRow},
                             {"overwrite", constant("\"Supplied\"")}}),
         "inputs.overwrite wrong_type"},
        {"unknown table", config("send_row", {{"target_table", constant("\"tab_x\"")}, {"mapping", kMapRow}}),
         "inputs.target_table target_table_not_found"},
        {"list field not in source",
         config("send_list", {{"list", InputBinding::json_path("b_name", "/x")}, {"target_table", tb},
                              {"item_key", constant(R"(["email"])")}, {"mapping", constant("[]")}}),
         "inputs.list field_not_in_source"},
        {"match field not in target",
         config("send_row", {{"target_table", tb}, {"mapping", kMapRow},
                             {"match_field", constant("\"a_name\"")}}),
         "inputs.match_field field_not_in_target"},
        {"return field not in target",
         config("find_rows", {{"value", InputBinding::field_id("a_name")}, {"target_table", tb},
                              {"target_field", constant("\"b_name\"")},
                              {"return_fields", constant(R"(["b_site","zz"])")}}),
         "inputs.return_fields field_not_in_target"},
        {"256 mappings", config("send_row", {{"target_table", tb}, {"mapping", constant(full)}}), "ok"},
        {"257 mappings", config("send_row", {{"target_table", tb}, {"mapping", constant(many)}}),
         "inputs.mapping too_many_mappings"},
        {"empty mapping", config("send_row", {{"target_table", tb}, {"mapping", constant("[]")}}), "ok"},
        {"mapping into a table without fields",
         config("send_row", {{"target_table", constant("\"tab_e\"")}, {"mapping", kMapRow}}),
         "inputs.mapping field_not_in_target"},
        {"malformed entry",
         config("send_row", {{"target_table", tb}, {"mapping", constant(R"([{"from":1,"to_field_id":"b_name"}])")}}),
         "inputs.mapping wrong_type"},
        {"send_list dotted from",
         config("send_list", {{"list", InputBinding::field_id("a_name")}, {"target_table", tb},
                              {"item_key", constant(R"(["email","linkedin_url"])")},
                              {"mapping", constant(R"([{"from":"company.domain","to_field_id":"b_site"}])")}}),
         "ok"},
        {"send_row dotted from",
         config("send_row", {{"target_table", tb},
                             {"mapping", constant(R"([{"from":"company.domain","to_field_id":"b_site"}])")}}),
         "inputs.mapping field_not_in_source"},
    };
    for (const auto& c : cases) {
        // The case name appears in a failure message, as the expected texts repeat between cases.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.config), c.expected);
    }
}

TEST(WriteBackConfig, LimitsAndItemKeys) {
    // The other inputs are valid, so the outcome depends on the limit alone.
    auto find = [](const std::string& limit) {
        return config("find_rows", {{"value", InputBinding::field_id("a_name")},
                                    {"target_table", constant("\"tab_b\"")},
                                    {"target_field", constant("\"b_name\"")},
                                    {"limit", constant(limit)}});
    };
    // The range is 1 to 10 with both ends included. A quoted "5" is reported as out of range,
    // while the fraction 2.5 is reported as a wrong type.
    for (const auto& [limit, expected] : std::vector<std::pair<const char*, const char*>>{
             {"10", "ok"},
             {"1", "ok"},
             {"0", "inputs.limit limit_out_of_range"},
             {"11", "inputs.limit limit_out_of_range"},
             {"-1", "inputs.limit limit_out_of_range"},
             {"\"5\"", "inputs.limit limit_out_of_range"},
             {"2.5", "inputs.limit wrong_type"}}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(outcome(find(limit)), expected);
    }
    // An empty mapping is accepted, which leaves the item key as the one input that can fail.
    auto list = [](const std::string& keys) {
        return config("send_list", {{"list", InputBinding::field_id("a_name")},
                                    {"target_table", constant("\"tab_b\"")},
                                    {"item_key", constant(keys)},
                                    {"mapping", constant("[]")}});
    };
    // At least one key is needed, and a dot separates the steps of a path, so "a..b" has an empty
    // step in the middle and "" is empty altogether. In the last row the JSON escape yields a\.b,
    // where the backslash keeps the dot as part of the name.
    for (const auto& [keys, expected] : std::vector<std::pair<const char*, const char*>>{
             {R"([])", "inputs.item_key invalid_path"},
             {R"(["email","linkedin_url"])", "ok"},
             {R"(["a..b"])", "inputs.item_key invalid_path"},
             {R"([""])", "inputs.item_key invalid_path"},
             {R"(["a\\.b"])", "ok"}}) {
        SCOPED_TRACE(keys);
        EXPECT_EQ(outcome(list(keys)), expected);
    }
}

TEST(WriteBackConfig, CyclesThroughWritingFieldsOnly) {
    // The mapping is empty so that nothing but the cycle can be wrong with this config.
    const InputMap to_self = {{"target_table", constant("\"tab_a\"")}, {"mapping", constant("[]")}};
    EXPECT_EQ(outcome(config("send_row", to_self)), "inputs.target_table table_enrichment_cycle");
    // A lookup in the source's own table passes, because reading rows does not set off further
    // writes.
    EXPECT_EQ(outcome(config("find_rows", {{"value", InputBinding::field_id("a_name")},
                                           {"target_table", constant("\"tab_a\"")},
                                           {"target_field", constant("\"a_name\"")}})),
              "ok");

    const InputMap to_b = {{"target_table", constant("\"tab_b\"")}, {"mapping", constant("[]")}};
    // B is copied and given a field that sends into A, which closes the loop A to B to A.
    WriteBackTable b_writes_a = kB;
    b_writes_a.fields.push_back({"b_send", "send", "Send", writer("send_list", "tab_a")});
    EXPECT_EQ(outcome(config("send_row", to_b), {kA, b_writes_a}),
              "inputs.target_table table_enrichment_cycle");
    // The same loop, but B's field merely looks rows up in A, so no write comes back and the
    // config is valid.
    WriteBackTable b_reads_a = kB;
    b_reads_a.fields.push_back({"b_find", "find", "Find", writer("find_rows", "tab_a")});
    EXPECT_EQ(outcome(config("send_row", to_b), {kA, b_reads_a}), "ok");
    // Through a third table, which loops on itself without reaching A.
    WriteBackTable c{"tab_c", {{"c_send", "send", "Send", writer("send_row", "tab_c")},
                               {"c_send_a", "send_a", "Send A", writer("send_row", "tab_a")}}};
    WriteBackTable b_writes_c = kB;
    b_writes_c.fields.push_back({"b_send", "send", "Send", writer("send_row", "tab_c")});
    // The path found is A to B to C to A, so the search has to follow more than the direct target.
    EXPECT_EQ(outcome(config("send_row", to_b), {kA, b_writes_c, c}),
              "inputs.target_table table_enrichment_cycle");
}

TEST(WriteBackConfig, FieldWritesBackTo) {
    struct Case {
        const char* name;
        FieldType type;
        const char* table;
        const char* item_key;
        bool expected;
    };
    // The binding names a field whose id happens to read like the table's. It is not a constant,
    // so the target is not known from the config and the answer must be false.
    EnrichmentConfig bound;
    bound.provider_id = "zevadev";
    bound.method_id = "send_row";
    bound.input_map["target_table"] = InputBinding::field_id("tab_b");
    // The item key has to fit the method: send_row matches with an empty key and send_list with a
    // non-empty one. The "tab_bb" case shows that a table id must match in full, not just by its
    // beginning.
    const std::vector<Case> cases = {
        {"send_row empty key", writer("send_row", "tab_b"), "tab_b", "", true},
        {"send_row with key", writer("send_row", "tab_b"), "tab_b", "k", false},
        {"send_list with key", writer("send_list", "tab_b"), "tab_b", "k", true},
        {"send_list empty key", writer("send_list", "tab_b"), "tab_b", "", false},
        {"other table", writer("send_row", "tab_b"), "tab_bb", "", false},
        {"find_rows", writer("find_rows", "tab_b"), "tab_b", "", false},
        {"target bound to a field", FieldType::enrichment(bound), "tab_b", "", false},
        {"not enrichment", FieldType::text(), "tab_b", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(field_writes_back_to(c.type, c.table, c.item_key), c.expected);
    }
}

}  // namespace
}  // namespace zevadev::storage
