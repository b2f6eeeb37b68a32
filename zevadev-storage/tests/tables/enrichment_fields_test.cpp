/*
 * Runs the enrichment column calls of the storage layer against an encrypted store and checks what
 * ends up in its tables. Helpers build a valid configuration, a test passes it to an add, update
 * or check call, and the outcome is read back with plain SQL, so the assertions do not depend on
 * the call's own return value alone. Refusals are compared by exact error, and several tests then
 * confirm that labels, columns or commits stayed as they were. Tests using the fixture share its
 * store and its three-column table, and the database is reopened where persistence matters.
 */
#include "zevadev/storage/tables/enrichment_fields.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "table_store_fixture.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"
#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {
namespace {

using model::EnrichmentConfig;
using model::FieldType;
using model::InputBinding;
using model::StorageError;
using testing::exec;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

// Makes a SQL string literal by doubling each single quote, so it's becomes 'it''s'. The
// configurations serialized to JSON below are pasted into statements through it; a quote inside
// them would otherwise end the literal early.
std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Writes one stored cell the way the store's writers do.
void put_cell(testing::EncryptedStore& s, const std::string& table_id, const std::string& record_id,
              const std::string& field_id, const std::string& json_text) {
    // The write is given the ids of all the table's current fields, loaded afresh, so a column
    // added moments earlier is included.
    FieldSet set{table_id, {}};
    const auto fields = load_table_fields(s.db(), table_id).value();
    for (const auto& field : fields) set.field_ids.insert(field.id);
    // The cell write runs inside a transaction opened here. The check after it is an EXPECT, not
    // an ASSERT, so a failed write still reaches the ROLLBACK and leaves no transaction open for
    // the rest of the test.
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    auto ok = write_record_cells(
        s.db(), set, table_id, {RecordCellWrites{record_id, {CellWrite{field_id, json_text}}}}, 5);
    EXPECT_TRUE(ok) << ok.error();
    testing::exec(s.db(), ok ? "COMMIT" : "ROLLBACK");
}

// A valid configuration with one input, "domain", bound to a column id. Equal arguments give equal
// configurations, so tests call it a second time to get the expected value for what was stored.
EnrichmentConfig finder(std::string provider = "leadmagic", std::string input_field = "field_b") {
    EnrichmentConfig config;
    config.provider_id = std::move(provider);
    config.method_id = "email_finder";
    config.input_map.emplace("domain", InputBinding::field_id(std::move(input_field)));
    config.output_path = "/_zevadev_result/email";
    config.scope.first_n = {10, 100'000};
    return config;
}

// The method id and the credential id each appear twice, on the outer configuration and on the
// nested custom HTTP method. Both copies start out equal here, and the tests check that the store
// changes them together.
EnrichmentConfig custom_http(std::string endpoint, std::string method_id = "ch_old") {
    EnrichmentConfig config;
    config.provider_id = "custom_http";
    // Copied rather than moved, because the nested method needs the same id a few lines further
    // down.
    config.method_id = method_id;
    config.output_path = "/http_status";
    config.scope.first_n = {10, 100'000};
    config.credential_id = "cred_1";
    model::CustomHttpMethodConfig http;
    http.method_id = method_id;
    http.label = "Lookup";
    http.credential_id = "cred_1";
    http.endpoint = std::move(endpoint);
    http.timeout_ms = 5'000;
    http.rate_limit = {10, 1'000};
    model::Binding binding;
    binding.key = "q";
    binding.source = model::BindingSource::column("field_b");
    http.bindings.push_back(binding);
    config.custom_http = std::move(http);
    return config;
}

// Name, B (a domain), C.
class EnrichmentFields : public ::testing::Test {
public:
    // The two fields given here follow a Name column that the table gets by itself, which is why
    // an untouched table counts three fields with B at position 1.
    void SetUp() override {
        table = testing::make_table(s.store(), "T",
                                    {Field{"field_b", "b", "B", FieldType::text()},
                                     Field{"field_c", "c", "C", FieldType::text()}});
    }
    Rows columns() {
        return rows(s.db(), "SELECT id, key, label, position FROM local_fields WHERE table_id = '" +
                                table.id + "' ORDER BY position");
    }
    std::string field_count() {
        return one(s.db(), "SELECT count(*) FROM local_fields WHERE table_id = '" + table.id + "'");
    }
    // Parses the column's type back from its stored JSON. If the column is missing an enrichment
    // type, the EXPECT records the failure and an empty configuration is returned, so the caller's
    // comparison fails instead of dereferencing nothing.
    EnrichmentConfig stored_config(const std::string& field_id) {
        auto type = field_type_from_json(
            one(s.db(), "SELECT field_type_json FROM local_fields WHERE id = '" + field_id + "'"));
        EXPECT_TRUE(type && type->if_enrichment());
        return type && type->if_enrichment() ? *type->if_enrichment() : EnrichmentConfig{};
    }
    testing::EncryptedStore s;
    TableDefinition table;
};

// Covers the three placements: no anchor appends, an anchor with false goes in front of the named
// field, and an anchor with true goes right behind it.
TEST_F(EnrichmentFields, AddPlacesTheColumnWithItsCommit) {
    auto first = add_enrichment_column(s.store(), table.id, "Company", finder());
    ASSERT_TRUE(first) << first.error();
    // The label repeats the first column's, so the store must make both label and key unique:
    // "Company 2" and "company_2".
    auto second = add_enrichment_column(s.store(), table.id, "Company", finder(),
                                        ColumnAnchor{"field_b", false});
    ASSERT_TRUE(second) << second.error();
    // A label with no letters or digits offers nothing to build a key from. The label is kept as
    // typed and the key falls back to field_6, this being the sixth column.
    auto symbols = add_enrichment_column(s.store(), table.id, "!!!", finder(),
                                         ColumnAnchor{first->field_id, true});
    ASSERT_TRUE(symbols) << symbols.error();
    // Reopening before the reads shows that the columns were committed, not merely visible in the
    // session that wrote them.
    s.reopen();

    // Generated ids are the six characters of "field_" followed by 32 more, 38 in total.
    EXPECT_EQ(first->field_id.rfind("field_", 0), 0u);
    EXPECT_EQ(first->field_id.size(), 6u + 32u);
    // Positions stay gapless after the insertions. The first column was appended at 3, behind
    // Name, B and C, and moved to 4 when the second took position 1 ahead of B.
    EXPECT_EQ(columns(), (Rows{{table.fields[0].id, "name", "Name", "0"},
                               {second->field_id, "company_2", "Company 2", "1"},
                               {"field_b", "b", "B", "2"},
                               {"field_c", "c", "C", "3"},
                               {first->field_id, "company", "Company", "4"},
                               {symbols->field_id, "field_6", "!!!", "5"}}));
    // The commit kind is stored as JSON text; extracting '$' strips its quotes so that it compares
    // as a plain string.
    EXPECT_EQ(
        rows(s.db(), "SELECT message, json_extract(kind_json, '$') FROM commits WHERE id = '" +
                         first->commit_id + "'"),
        (Rows{{"Add enrichment column", "field_added"}}));
    EXPECT_EQ(stored_config(first->field_id), finder());
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_record_data WHERE table_id = '" + table.id +
                              "' AND fields LIKE '%" + first->field_id + "%'"),
              "0");
}

// Each case carries one problem, so the exact error shows which check refused it. The counts after
// the loop then prove that no refusal left a column or a commit behind.
TEST_F(EnrichmentFields, AddRefusesBeforeWritingAnything) {
    auto web_search = finder("openai");
    web_search.input_map.emplace("web_search",
                                 InputBinding::value(platform::json::Value::boolean(true)));
    auto literal_key = custom_http("https://api.example.com/v1");
    model::Binding secret;
    secret.location = model::BindingLocation::Header;
    secret.key = "Authorization";
    // The key sits as a literal in a header binding instead of being referenced through a
    // credential id, which is what the check has to catch.
    secret.source =
        model::BindingSource::literal(platform::json::Value::string("Bearer sk_live_1234"));
    literal_key.custom_http->bindings.push_back(secret);
    auto no_inputs = finder();
    no_inputs.input_map.clear();
    struct Case {
        const char* name;
        std::string table_id;
        std::string label;
        EnrichmentConfig config;
        std::optional<ColumnAnchor> anchor;
        StorageError expected;
    };
    const Case cases[] = {
        {"bad table id", "t-1", "E", finder(), {}, StorageError::invalid_value("table")},
        {"no such table", "tbl_missing", "E", finder(), {}, StorageError::invalid_value("table")},
        {"label of 81 bytes",
         table.id,
         std::string(81, 'a'),
         finder(),
         {},
         StorageError::invalid_value("field label")},
        {"blank label", table.id, "   ", finder(), {}, StorageError::invalid_value("field label")},
        {"anchor of no field", table.id, "E", finder(), ColumnAnchor{"field_x", true},
         StorageError::invalid_value("field")},
        {"web search outside the cloud",
         table.id,
         "E",
         web_search,
         {},
         StorageError::invalid_value("web search cloud only")},
        {"key written into the request",
         table.id,
         "E",
         literal_key,
         {},
         StorageError::invalid_value("literal credential; put keys in the API key field")},
        {"no inputs",
         table.id,
         "E",
         no_inputs,
         {},
         StorageError::invalid_value("enrichment input map")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto added = add_enrichment_column(s.store(), c.table_id, c.label, c.config, c.anchor);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), c.expected) << added.error();
    }
    // Name, B and C: the count the fixture started with.
    EXPECT_EQ(field_count(), "3");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits WHERE message = 'Add enrichment column'"),
              "0");
}

TEST_F(EnrichmentFields, AddAcceptsAnEightyByteLabelAndWebSearchInTheCloud) {
    EXPECT_TRUE(add_enrichment_column(s.store(), table.id, std::string(80, 'a'), finder()));
    auto web_search = finder("anthropic");
    // Web search counts as switched off here although the value is a string, padded and in
    // capitals. The store is not yet synced at this point, so a value read as "on" would be
    // refused.
    web_search.input_map.emplace("web_search",
                                 InputBinding::value(platform::json::Value::string(" FALSE ")));
    EXPECT_TRUE(add_enrichment_column(s.store(), table.id, "Off", web_search));
    // emplace would leave the existing entry in place, and the test would go on with the old "
    // FALSE " value.
    web_search.input_map.insert_or_assign(
        "web_search", InputBinding::value(platform::json::Value::boolean(true)));
    // Web search is accepted once the store is a local cache and the sync state names this store's
    // own workspace, so both are set before the last addition.
    testing::enable_sync(s.db(), "local_cache");
    exec(s.db(),
         "UPDATE sync_workspace_state SET workspace_id = '" + s.store().workspace_id() + "'");
    EXPECT_TRUE(add_enrichment_column(s.store(), table.id, "On", web_search));
}

// The limit counts enrichment columns, not all columns. The table starts with 59 of them plus Name
// and B; one more is accepted and the next is refused.
TEST(EnrichmentFieldLimit, SixtiethColumnIsTheLast) {
    testing::EncryptedStore s;
    std::vector<Field> extra{Field{"field_b", "b", "B", FieldType::text()}};
    for (int i = 0; i < 59; ++i) {
        extra.push_back(Field{"field_e" + std::to_string(i), "e" + std::to_string(i),
                              "E" + std::to_string(i), FieldType::enrichment(finder())});
    }
    // The 59 columns are handed over with the table itself, so the test needs just two calls at
    // the boundary.
    auto table = testing::make_table(s.store(), "Wide", extra);
    auto sixtieth = add_enrichment_column(s.store(), table.id, "Sixtieth", finder());
    ASSERT_TRUE(sixtieth) << sixtieth.error();
    auto more = add_enrichment_column(s.store(), table.id, "More", finder());
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error(), StorageError::invalid_value("table enrichment field limit"));
    // Name, B, the 59 initial enrichment columns and the sixtieth make 62; the refused one added
    // nothing.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_fields WHERE table_id = '" + table.id + "'"),
              "62");
}

// With no method id in either place, the store must make one up and write the same value to both
// copies. It is "ch_" plus 32 characters, 35 in total.
TEST_F(EnrichmentFields, CustomHttpColumnsGetOneFreshMethodId) {
    auto config = custom_http("https://api.example.com/v1", "");
    config.custom_http->method_id.clear();
    config.credential_id.reset();
    config.custom_http->credential_id.reset();
    auto added = add_enrichment_column(s.store(), table.id, "HTTP", config);
    ASSERT_TRUE(added) << added.error();
    auto stored = stored_config(added->field_id);
    EXPECT_EQ(stored.method_id.rfind("ch_", 0), 0u);
    EXPECT_EQ(stored.method_id.size(), 3u + 32u);
    EXPECT_EQ(stored.custom_http->method_id, stored.method_id);
}

// An update may change the label and the configuration, while the answers already stored in the
// rows stay untouched even though the input now comes from another column.
TEST_F(EnrichmentFields, UpdateReplacesLabelAndConfigurationOnly) {
    auto added = add_enrichment_column(s.store(), table.id, "Email", finder());
    ASSERT_TRUE(added) << added.error();
    auto record = add_row(s.store(), table.id, {}).value();
    // Cells hold JSON text, so a string value carries its own double quotes.
    put_cell(s, table.id, record, added->field_id, "\"kept answer\"");
    auto before_cells = rows(s.db(), "SELECT fields FROM local_record_data ORDER BY record_id");
    auto changed = finder("leadmagic", "field_c");
    // The label is trimmed to "B", which the fixture's text column already uses, so it is stored
    // as "B 2".
    auto updated = update_enrichment_column(s.store(), table.id, added->field_id, "  B  ", changed);
    ASSERT_TRUE(updated) << updated.error();
    s.reopen();
    EXPECT_EQ(one(s.db(), "SELECT label FROM local_fields WHERE id = '" + added->field_id + "'"),
              "B 2");
    EXPECT_EQ(stored_config(added->field_id), changed);
    EXPECT_EQ(rows(s.db(), "SELECT fields FROM local_record_data ORDER BY record_id"),
              before_cells);
    // The commit kind is field_renamed for the whole update, including the configuration change;
    // code reading the history cannot tell the two apart by kind.
    EXPECT_EQ(
        rows(s.db(), "SELECT message, json_extract(kind_json, '$') FROM commits WHERE id = '" +
                         updated->commit_id + "'"),
        (Rows{{"Update enrichment column", "field_renamed"}}));
}

TEST_F(EnrichmentFields, UpdateRefusals) {
    auto added = add_enrichment_column(s.store(), table.id, "Email", finder());
    ASSERT_TRUE(added) << added.error();
    struct Case {
        const char* name;
        std::string field_id;
        std::string label;
        StorageError expected;
    };
    const Case cases[] = {
        {"text column", "field_b", "B", StorageError::invalid_value("field type")},
        {"no such field", "field_gone", "X", StorageError::invalid_value("field")},
        {"spaces only", added->field_id, "   ", StorageError::invalid_value("field label")},
        {"81 bytes", added->field_id, std::string(81, 'x'),
         StorageError::invalid_value("field label")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto updated = update_enrichment_column(s.store(), table.id, c.field_id, c.label, finder());
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error(), c.expected) << updated.error();
    }
    // The kit is attached after the loop, so it cannot be the reason for any refusal above.
    testing::attach_kit(s.db(), s.store().workspace_id(), table.id, added->field_id, "Outreach");
    auto locked = update_enrichment_column(s.store(), table.id, added->field_id, "New", finder());
    ASSERT_FALSE(locked);
    // An ASSERT, because the next line reads the kit details, which belong to this kind of error.
    ASSERT_EQ(locked.error().kind(), model::StorageErrorKind::Kit) << locked.error();
    EXPECT_EQ(locked.error().kit().kit, "Outreach");
    // Deleting the kit's row does not unlock the column. The update is still refused, and the
    // error can then give just an empty name.
    exec(s.db(), "DELETE FROM kits");
    locked = update_enrichment_column(s.store(), table.id, added->field_id, "New", finder());
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kit().kit, "");
    EXPECT_EQ(one(s.db(), "SELECT label FROM local_fields WHERE id = '" + added->field_id + "'"),
              "Email");
}

// A waterfall step's run condition belongs to the waterfall. An update that brings its own
// condition must leave the stored one in place, or the step would lose the guard that ties it to
// the steps before it.
TEST_F(EnrichmentFields, UpdateOfAWaterfallStepKeepsTheWaterfallsCondition) {
    auto step1 = add_enrichment_column(s.store(), table.id, "S1", finder());
    auto step2 = add_enrichment_column(s.store(), table.id, "S2", finder());
    ASSERT_TRUE(step1 && step2);
    const std::vector<std::string> steps{step1->field_id, step2->field_id};
    const std::vector<AcceptList> accept{{OutcomeClass::valid}, {OutcomeClass::valid}};
    // Yields one guard text per step plus the formula for the result column. The accept lists are
    // matched to the steps by position, so the two vectors must stay the same length and order.
    auto texts = waterfall_formula_texts(steps, ResultCapability::email_finder, accept,
                                         std::vector<std::string>{"provider_response_lost"});
    // Joins the user's own condition with every step's guard, giving conditions[i] for steps[i].
    auto conditions = combine_run_conditions(std::string("NOT(ISBLANK({field_b}))"), texts.guards);
    for (std::size_t i = 0; i < 2; ++i) {
        // Written by SQL, so the starting state is exactly these texts. Nothing else marks the
        // waterfall: there are two guarded steps and, below, field_c turned into the result
        // formula that refers to both.
        auto config = finder();
        config.run_condition = model::RecordPredicate{*conditions[i], {}, {}};
        exec(s.db(), "UPDATE local_fields SET field_type_json = " +
                         quote(field_type_json_text(FieldType::enrichment(config))) +
                         " WHERE id = '" + steps[i] + "'");
    }
    model::FormulaDefinition definition;
    definition.expression = texts.result_formula;
    definition.referenced_field_ids = steps;
    exec(s.db(), "UPDATE local_fields SET field_type_json = " +
                     quote(field_type_json_text(FieldType::formula(definition))) +
                     " WHERE id = 'field_c'");

    auto changed = finder();
    // If the update took this over, step two would run for every row regardless of what step one
    // found.
    changed.run_condition = model::RecordPredicate{"TRUE()", {}, {}};
    auto updated = update_enrichment_column(s.store(), table.id, step2->field_id, "S2", changed);
    ASSERT_TRUE(updated) << updated.error();
    ASSERT_TRUE(stored_config(step2->field_id).run_condition);
    // The whole joined text must survive, user condition and guard alike.
    EXPECT_EQ(stored_config(step2->field_id).run_condition->expression, *conditions[1]);
}

// A key entered for one host must not be sent to another. Changing the endpoint's host therefore
// gives the column a new method id and drops its credential, and the old method's keys are deleted
// once no column uses that method.
TEST_F(EnrichmentFields, CustomHttpKeysStayWithTheirOrigin) {
    const std::string ws = s.store().workspace_id();
    auto add_key = [&](const std::string& provider) {
        // Keys belong to a method through the provider id, "custom_http_" followed by the method
        // id. The ids and names are random so that repeated inserts do not collide.
        exec(s.db(),
             "INSERT INTO provider_credential (id, workspace_id, provider_id, name, "
             "secret_nonce, secret_ciphertext, is_default, created_at_utc_ms, "
             "updated_at_utc_ms) VALUES ('cred_' || hex(randomblob(8)), '" +
                 ws + "', '" + provider +
                 "', 'k' || hex(randomblob(4)), zeroblob(12), zeroblob(16), 0, 1, 1)");
    };
    auto keys = [&] {
        return one(s.db(),
                   "SELECT count(*) FROM provider_credential WHERE provider_id = "
                   "'custom_http_ch_old'");
    };
    auto added = add_enrichment_column(s.store(), table.id, "HTTP",
                                       custom_http("https://api.example.com/v1"));
    ASSERT_TRUE(added) << added.error();
    // Inserted after the column exists, so that the following updates have a key to keep or
    // delete.
    add_key("custom_http_ch_old");

    // Another path on the same host keeps the method and its key.
    ASSERT_TRUE(update_enrichment_column(s.store(), table.id, added->field_id, "HTTP",
                                         custom_http("https://api.example.com/v2")));
    EXPECT_EQ(stored_config(added->field_id).method_id, "ch_old");
    EXPECT_EQ(stored_config(added->field_id).credential_id, std::optional<std::string>("cred_1"));
    EXPECT_EQ(keys(), "1");

    // A second column still runs the old method: its key stays.
    auto other = add_enrichment_column(s.store(), table.id, "HTTP 2",
                                       custom_http("https://api.example.com/v1"));
    ASSERT_TRUE(other) << other.error();
    auto moved_away = update_enrichment_column(s.store(), table.id, added->field_id, "HTTP",
                                               custom_http("https://other.example.net/v1"));
    ASSERT_TRUE(moved_away) << moved_away.error();
    // The submitted configuration still carried ch_old and cred_1; the store replaced the first
    // and cleared the second, in both copies.
    auto moved = stored_config(added->field_id);
    EXPECT_NE(moved.method_id, "ch_old");
    EXPECT_EQ(moved.custom_http->method_id, moved.method_id);
    EXPECT_FALSE(moved.credential_id);
    EXPECT_FALSE(moved.custom_http->credential_id);
    EXPECT_EQ(keys(), "1");

    // The last user moves away: the old method's keys go, with an audit event.
    ASSERT_TRUE(update_enrichment_column(s.store(), table.id, other->field_id, "HTTP 2",
                                         custom_http("https://other.example.net/v1")));
    // Unlike the earlier move, this one leaves no column on ch_old.
    EXPECT_EQ(keys(), "0");
    // The count covers the whole test, so exactly one also means that the two earlier updates
    // recorded no deletion.
    EXPECT_EQ(one(s.db(),
                  "SELECT count(*) FROM audit_events WHERE action_json LIKE "
                  "'%CredentialDeleted%'"),
              "1");
}

TEST_F(EnrichmentFields, AgentCallsMapInputsByName) {
    auto table2 = testing::make_table(s.store(), "U", {Field{"field_dom", "dom", "Company Domain", FieldType::text()}});
    // The input already names a real column id, so nothing is translated and there are no notes.
    auto plain = add_enrichment_column(s.store(), table2.id, "Plain", finder("leadmagic", "field_dom"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->input_mapping_notes.empty());

    // The final true lets inputs be given by column name. The misspelt "Compnay Domain" is close
    // enough to "Company Domain" to resolve to field_dom, and the note tells the caller which
    // column was picked.
    auto mapped = add_enrichment_column(s.store(), table2.id, "Mapped", finder("leadmagic", "Compnay Domain"),
                                        std::nullopt, true);
    ASSERT_TRUE(mapped) << mapped.error();
    ASSERT_EQ(mapped->input_mapping_notes.size(), 1u);
    EXPECT_EQ(mapped->input_mapping_notes[0].input, "domain");
    EXPECT_EQ(mapped->input_mapping_notes[0].field_id, "field_dom");
    EXPECT_EQ(mapped->input_mapping_notes[0].label, "Company Domain");
    // The stored binding holds the column id, not the name as typed, so it equals a configuration
    // built with the id from the start.
    EXPECT_EQ(stored_config(mapped->field_id), finder("leadmagic", "field_dom"));

    // A name that fits no column clearly ends the addition before anything is written.
    const std::string before = field_count();
    // The fixture's table has just Name, B and C, none of them near "Company Domain", so the call
    // must fail rather than pick the best of poor matches.
    auto unresolved = add_enrichment_column(s.store(), table.id, "Nope", finder("leadmagic", "Company Domain"),
                                            std::nullopt, true);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().kind(), model::StorageErrorKind::UnresolvedName) << unresolved.error();
    EXPECT_EQ(field_count(), before);
}

// Lists the built-in provider's table methods and one pair of another provider.
class ListedPairs final : public CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view) const override { return true; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    // The acme pair gets the same gate as the built-in table methods on purpose: it shows that the
    // gate alone does not subject a method to the target table checks.
    CatalogGate built_in_method_gate(std::string_view provider, std::string_view method) const override {
        const bool listed = (provider == "zevadev" && (method == "send_row" || method == "find_rows")) ||
                            (provider == "acme" && method == "lookup");
        return listed ? CatalogGate::table_method : CatalogGate::not_built_in;
    }
    std::optional<CatalogMethodShape> method_shape(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view, std::string_view) const override {
        return std::nullopt;
    }
};

TEST_F(EnrichmentFields, TableMethodsAreCheckedAgainstTheWorkspacesTables) {
    ListedPairs catalog;
    // The installed view is a pointer to a local object shared through the catalog hook, so it has
    // to be uninstalled before this test returns.
    install_catalog_view(&catalog);
    // Takes JSON text, so a string constant needs its own escaped double quotes, as the table ids
    // below have.
    const auto constant = [](const std::string& text) { return InputBinding::value(platform::json::parse(text).value()); };
    auto target = testing::make_table(s.store(), "Target", {Field{"field_t", "t", "T", FieldType::text()}});
    // The target already sends its rows back into T.
    EnrichmentConfig back;
    back.provider_id = "zevadev";
    back.method_id = "send_row";
    back.input_map["target_table"] = constant("\"" + table.id + "\"");
    // Inserted by SQL, bypassing the checks an ordinary addition makes; this configuration names a
    // target but has no mapping.
    testing::exec(s.db(), "INSERT INTO local_fields (id, table_id, key, label, field_type_json, position, "
                          "created_at_utc_ms, updated_at_utc_ms) VALUES ('field_back', '" + target.id +
                              "', 'back', 'Back', " + quote(field_type_json_text(FieldType::enrichment(back))) +
                              ", 9, 1, 1)");
    const auto send_to = [&](const std::string& target_id) {
        EnrichmentConfig c;
        c.provider_id = "zevadev";
        c.method_id = "send_row";
        c.input_map["target_table"] = constant("\"" + target_id + "\"");
        c.input_map["mapping"] = constant(R"([{"from":"field_b","to_field_id":"field_t"}])");
        return c;
    };
    // Flattens the outcome to one string: "ok", the argument and reason of an invalid argument, or
    // the display text of other errors. The table is loaded again on each call, so every check
    // works from current fields.
    const auto reason = [&](const EnrichmentConfig& c) -> std::string {
        auto loaded = load_table(s.store(), table.id).value().value();
        auto got = check_enrichment_config_in_workspace(s.store(), loaded, c);
        if (got) return "ok";
        if (got.error().kind() != model::StorageErrorKind::InvalidArgument) return got.error().display();
        return got.error().invalid_argument().argument.value_or("") + " " + got.error().invalid_argument().reason;
    };
    EnrichmentConfig other = finder();
    other.provider_id = "acme";
    other.method_id = "lookup";
    // T would send to Target while Target's field_back sends to T, so rows could go round without
    // end.
    EXPECT_EQ(reason(send_to(target.id)), "inputs.target_table table_enrichment_cycle");
    EXPECT_EQ(reason(send_to("tab_none")), "inputs.target_table target_table_not_found");
    EXPECT_EQ(reason(other), "ok") << "a listed pair of another provider";
    EXPECT_EQ(reason(finder()), "ok") << "a pair the lists leave out";
    // With the way back removed, the very configuration refused above passes, which shows that the
    // cycle was the sole objection.
    testing::exec(s.db(), "DELETE FROM local_fields WHERE id = 'field_back'");
    EXPECT_EQ(reason(send_to(target.id)), "ok");
    // Reached even when an EXPECT above fails. Without it, later tests in the same process would
    // consult a destroyed object.
    install_catalog_view(nullptr);
}

}  // namespace
}  // namespace zevadev::storage
