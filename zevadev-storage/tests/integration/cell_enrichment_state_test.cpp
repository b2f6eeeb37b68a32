/*
 * Checks what a reader sees for an enrichment cell: the answer and its source, the failure code of
 * the last run, and the order of the entries on display. An answer comes from a paid attempt when
 * the key built from the record, input and configuration hash matches one, and otherwise from the
 * cell itself. The store tests share a fixture with one enrichment, one JSON and one text field.
 * The display test instead installs a fake catalog for the whole process and has to remove it
 * again.
 */
#include "zevadev/storage/integration/cell_enrichment_state.hpp"

#include <gtest/gtest.h>

#include "../reads/reads_fixture.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/integration/attempts.hpp"
#include "zevadev/storage/integration/paid_call_key.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::StorageError;

// The provider and method match the attempt that a later test inserts; the provider is also part
// of the paid-call key, so changing it here alone would break that match.
model::EnrichmentConfig config() {
    model::EnrichmentConfig c;
    c.provider_id = "prov";
    c.method_id = "find";
    return c;
}

class StateStore : public ::testing::Test {
protected:
    // The three fields cover the accepted type of each reader and a wrong one: f_text is there to
    // provoke the "field type" errors.
    StateStore()
        : s({testing::field("f_enr", model::FieldType::enrichment(config())),
             testing::field("f_json", model::FieldType::json()), testing::field("f_text", model::FieldType::text())}) {}
    std::string ws() { return s.store().workspace_id(); }
    testing::ReadsStore s;
};

// No attempt exists in this test, so the answers can come only from the cell.
TEST_F(StateStore, AnswerFromTheCell) {
    struct Case {
        const char* name;
        std::string cells;
        std::optional<std::string> answer;  // compact
        std::optional<std::uint16_t> status;
        std::optional<StorageError> error;
    };
    // An enrichment cell holds JSON as text inside a string, hence the double escaping. Text that
    // does not parse, such as plain, becomes a JSON string, and the number 3 comes back as 3.0. A
    // status of 70000 exceeds the 65535 that a uint16_t can hold, so http_status is empty while
    // the answer keeps the number as stored.
    const std::vector<Case> cases = {
        {"object with status", R"({"f_enr":"{\"a\":1,\"http_status\":404}"})", R"({"a":1,"http_status":404})", 404, std::nullopt},
        {"status out of range", R"({"f_enr":"{\"http_status\":70000}"})", R"({"http_status":70000})", std::nullopt, std::nullopt},
        {"text", R"({"f_enr":"plain"})", R"("plain")", std::nullopt, std::nullopt},
        {"number", R"({"f_enr":3})", "3.0", std::nullopt, std::nullopt},
        {"no cell", R"({})", std::nullopt, std::nullopt, StorageError::invalid_value("cell")},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "rec_" + std::to_string(n++);
        s.add(id, n, c.cells);
        auto answer = cell_enrichment_answer(s.store(), ws(), s.table_id(), "f_enr", id, config(), std::nullopt, "cfg");
        if (c.error) {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error(), *c.error) << c.name;
            // There is no answer to inspect after an expected error.
            continue;
        }
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().debug();
        EXPECT_EQ(json::to_compact(answer->answer), *c.answer) << c.name;
        EXPECT_EQ(answer->http_status, c.status) << c.name;
        EXPECT_EQ(answer->provider_id, "prov");
        // Without an attempt id the caller can tell that the answer came from the cell.
        EXPECT_FALSE(answer->attempt_id);
    }
    s.add("rec_x", 99, R"({"f_text":"t"})");
    EXPECT_EQ(cell_enrichment_answer(s.store(), ws(), s.table_id(), "f_text", "rec_x", config(), std::nullopt, "c").error(),
              StorageError::invalid_value("field type"));
    EXPECT_EQ(cell_enrichment_answer(s.store(), ws(), s.table_id(), "f_enr", "rec_none", config(), std::nullopt, "c").error(),
              StorageError::invalid_value("record"));
    // rec_x has no f_enr cell, yet the error names the project, so the blank workspace is caught
    // before the cell is read.
    EXPECT_EQ(cell_enrichment_answer(s.store(), " ", s.table_id(), "f_enr", "rec_x", config(), std::nullopt, "c").error(),
              StorageError::empty_value("project"));
    EXPECT_EQ(cell_enrichment_answer(s.store(), ws(), s.table_id(), "f_nope", "rec_x", config(), std::nullopt, "c").error(),
              StorageError::invalid_value("field"));
}

TEST_F(StateStore, AnswerFromTheLatestPaidAttempt) {
    // The cell holds an older value on purpose: the two sources differ, and the result shows which
    // one was used.
    s.add("rec_1", 1, R"({"f_enr":"{\"old\":true}"})");
    const json::Value input = *json::parse(R"({"email":"a@b.co"})");
    // The lookup builds its key from the same four parts: provider, record, input and
    // configuration hash. If one of them differs, the attempt is not found.
    auto parts = prepare_paid_call_key("prov", "rec_1", input, "cfg_v2", std::nullopt);
    ASSERT_TRUE(parts);
    sqlite3* db = s.db();
    ASSERT_TRUE(claim_idempotency_record(db, ws(), "prov", "intent_1", "fp", 1'700'000'000'000));
    auto attempt = insert_integration_attempt(db, ws(), "prov", "intent_1", "find", paid_call_key_text(*parts));
    ASSERT_TRUE(attempt);
    // The answer and its status of 201 are stored in the record; the attempt only adds the key and
    // the id that lead to them.
    ASSERT_TRUE(finalize_idempotency_record(db, ws(), "prov", "intent_1", IdempotencyStatus::succeeded,
                                            std::string(R"({"fresh":1})"), 201));
    ASSERT_TRUE(finalize_attempt(db, *attempt, AttemptStatus::settled, std::nullopt));

    // The fresh response is preferred over the old cell, and the attempt's id is returned with it.
    auto found = cell_enrichment_answer(s.store(), ws(), s.table_id(), "f_enr", "rec_1", config(), input, "cfg_v2");
    ASSERT_TRUE(found) << found.error().debug();
    EXPECT_EQ(found->attempt_id, *attempt);
    EXPECT_EQ(json::to_compact(found->answer), R"({"fresh":1})");
    EXPECT_EQ(found->http_status, std::optional<std::uint16_t>(201));
    // Another configuration hash: the row's current key matches nothing, the cell answers.
    auto other = cell_enrichment_answer(s.store(), ws(), s.table_id(), "f_enr", "rec_1", config(), input, "cfg_v3");
    ASSERT_TRUE(other);
    EXPECT_EQ(json::to_compact(other->answer), R"({"old":true})");
}

TEST_F(StateStore, JsonCellViewAndRunFailures) {
    s.add("rec_1", 1, R"({"f_json":"{\"a\":[1,2]}","f_text":"x"})");
    // The last argument is returned unchanged as the first half of the pair. The array under a
    // counts as one entry, not one for each element.
    auto view = json_cell_view(s.store(), ws(), s.table_id(), "f_json", "rec_1", "json");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->first, "json");
    EXPECT_EQ(view->second.entries.size(), 1u);
    EXPECT_EQ(json_cell_view(s.store(), ws(), s.table_id(), "f_json", "rec_1", " ").error(),
              StorageError::invalid_value("provider"));
    EXPECT_EQ(json_cell_view(s.store(), ws(), s.table_id(), "f_text", "rec_1", "json").error(),
              StorageError::invalid_value("field type"));

    // Ids are checked before the lookup: a record id of 129 characters is too long, and the hyphen
    // in f-enr is not allowed in a field id.
    EXPECT_EQ(cell_run_failure_code(s.store(), s.table_id(), "f_enr", std::string(129, 'r')).error(),
              StorageError::invalid_value("record"));
    EXPECT_EQ(cell_run_failure_code(s.store(), s.table_id(), "f-enr", "rec_1").error(),
              StorageError::invalid_value("field"));
    // A cell that was not part of a run is no error; the result is present and its optional is
    // empty.
    auto none = cell_run_failure_code(s.store(), s.table_id(), "f_enr", "rec_1");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // The job is written as failed whatever the arguments say, and only the item takes the given
    // status. The codes expected below can therefore come only from the item. The creation time
    // belongs to the job and the update time to the item.
    auto queue = [&](const char* run, std::int64_t created, const char* status, std::int64_t updated) {
        testing::exec(s.db(), std::string("INSERT INTO run_job_queue (run_id, workspace_id, table_id, field_id, "
                                          "request_fingerprint, snapshot_fingerprint, run_mode, force, total_items, "
                                          "status, created_at_utc_ms, updated_at_utc_ms, finished_at_utc_ms) VALUES ('") +
                                  run + "', '" + ws() + "', '" + s.table_id() + "', 'f_enr', 'rq', 'sn', 'all', 0, 1, " +
                                  "'failed', " + std::to_string(created) + ", " + std::to_string(created) + ", " +
                                  std::to_string(created) + ")");
        testing::exec(s.db(), std::string("INSERT INTO run_job_queue_items VALUES ('") + run + "', 0, 'rec_1', 'in', 1, '" +
                                  status + "', 1, " + std::to_string(updated) + ")");
    };
    // run_b is the later of the two both by creation, 20 against 10, and by update, 60 against 50,
    // so its stopped item decides the code.
    queue("run_a", 10, "failed", 50);
    queue("run_b", 20, "stopped", 60);
    EXPECT_EQ(*cell_run_failure_code(s.store(), s.table_id(), "f_enr", "rec_1"), std::optional<std::string>("enrichment_stopped"));
    // run_c has the same update time as run_b, 60, but was created later, at 30 against 20. Its
    // item decides, so equal update times do not leave the older run in place.
    queue("run_c", 30, "needs_review", 60);
    EXPECT_EQ(*cell_run_failure_code(s.store(), s.table_id(), "f_enr", "rec_1"),
              std::optional<std::string>("provider_result_uncertain"));

    EXPECT_EQ(json::to_compact(run_failure_detail("enrichment_stopped")),
              R"({"error":"enrichment_stopped","message":"The enrichment stopped before this row completed."})");
    // An unknown code still gets a general sentence, so the detail has a message to show.
    EXPECT_EQ(run_failure_detail("other").find("message")->as_string(),
              "The enrichment failed before a provider result was stored.");
}

// Just enough of a catalog for the display rules: ai and data have a name and a logo, plain has a
// name only, and other ids have neither.
class FakeCatalog final : public CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view) const override { return true; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    CatalogGate built_in_method_gate(std::string_view, std::string_view) const override {
        return CatalogGate::not_built_in;
    }
    std::optional<CatalogMethodShape> method_shape(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> provider_display_name(std::string_view id) const override {
        if (id == "ai" || id == "data") return std::string(id == "ai" ? "AI Co" : "Data Co");
        if (id == "plain") return std::string("Plain Co");
        return std::nullopt;
    }
    std::optional<std::string> provider_logo_name(std::string_view id) const override {
        if (id == "ai" || id == "data") return std::string(id) + "-logo";
        return std::nullopt;
    }
    // The category separates the two ways of ordering: ai is the only id in the AI category, and
    // other ids are treated as data providers.
    std::optional<std::string> provider_category(std::string_view id) const override {
        return std::string(id == "ai" ? "AI" : "Data");
    }
    std::optional<CatalogMethodEntry> find_method(std::string_view provider_id,
                                                  std::string_view method_id) const override {
        // The same two output fields, text before email, are returned for any method. Their order
        // decides which entries come first in the data cases.
        return CatalogMethodEntry{std::string(provider_id), std::string(method_id), "", {"text", "email"}, {}};
    }
};

// Keeps the order of the entries, so comparing the paths checks the sequence as well as the
// selection.
std::vector<std::string> keys(const std::vector<JsonTreeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path);
    return out;
}

TEST(AnswerDisplay, OrderOfEntries) {
    FakeCatalog catalog;
    // The view is a plain pointer to a local object, so it must be cleared before the test
    // returns. The checks in between are non-fatal, which lets the test reach the reset at its end
    // even when a case fails.
    install_catalog_view(&catalog);
    struct Case {
        const char* name;
        const char* provider;
        const char* answer;
        std::vector<std::string> paths;
    };
    // For the AI provider, structured output hides the plain text, and a text part made only of
    // blanks is skipped. For the data provider, the method's output fields come first in the
    // method's order, so text precedes email although the answer has them the other way round.
    // Other members follow, here name, without the cost, the status, the reserved member and the
    // list.
    const std::vector<Case> cases = {
        {"structured output first, text hidden", "ai", R"({"text":"t","json":{"a":1,"b":2}})", {"/json/a", "/json/b"}},
        {"text parts of an AI answer", "ai",
         R"({"output":[{"content":[{"text":"one"},{"text":" "}]},{"content":[{"text":"two"}]}]})",
         {"/output/0/content/0/text", "/output/1/content/0/text"}},
        {"other members of a data provider", "data",
         R"({"_zevadev_display":"x","cost_usd":1,"http_status":200,"name":"n","email":"e","list":[1]})",
         {"/email", "/name"}},
        {"an output field listed once", "data", R"({"email":"e","text":"t"})", {"/text", "/email"}},
    };
    for (const auto& c : cases) {
        // The entries come from the same tree that a JSON cell uses; the display function only
        // selects and orders them.
        const JsonTree tree = json_cell_tree(*json::parse(c.answer), kJsonTreeLimit);
        EXPECT_EQ(keys(answer_display_entries(c.provider, "m", tree.entries)), c.paths) << c.name;
    }
    EXPECT_EQ(provider_name_and_logo("ai"), std::make_pair(std::string("AI Co"), std::string("ai-logo")));
    // An id that the catalog does not know stands in for both the name and the logo.
    EXPECT_EQ(provider_name_and_logo("zz"), std::make_pair(std::string("zz"), std::string("zz")));
    // A listed provider without a logo keeps its name; only the logo falls back to the id.
    EXPECT_EQ(provider_name_and_logo("plain"), std::make_pair(std::string("Plain Co"), std::string("plain")));
    install_catalog_view(nullptr);
}

}  // namespace
}  // namespace zevadev::storage
