// The save job on the real encrypted store, by route, kind and key: what a save writes, and that
// a failed one leaves no key, template, key origin or field behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "../table_flow_fixture.hpp"
#include "shell/table/enrichment/column_save.hpp"
#include "shell/table/enrichment/http_form.hpp"
#include "store/local_workspace.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;

// Runs column_save_job against an opened local workspace and reads the database through the same
// writer connection to see what changed. SetUp prepares a table with one lead, opens the workspace
// and keeps the id of the first field, which the requests built here bind their inputs to. The job
// tests take a snapshot of row counts, run the job and compare a second snapshot, so a stray row
// in one of the four counted tables shows up as a difference. The two plain tests at the end need
// no workspace: they type into an HttpForm and check the config it builds and when it may be
// submitted.
class ColumnSaveJobTest : public TableFlowTest {
protected:
    void SetUp() override {
        TableFlowTest::SetUp();
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
        make_leads({"Ada"});
        // The lead table is made first, so the workspace opened here already contains it and the
        // field lookup below has something to find.
        auto opened = open_local_workspace(folder_, *access_);
        ASSERT_TRUE(opened.has_value());
        workspace_ = opened->workspace;
        auto fields = storage::load_table_fields(workspace_.writer->writer.connection(), table_id_);
        ASSERT_TRUE(fields && !fields->empty());
        first_field_ = fields->front().id;
    }
    // The table name is pasted into the SQL, because SQLite cannot bind an identifier as a
    // parameter; the callers pass only fixed names.
    long count(const std::string& table) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT count(*) FROM " + table;
        EXPECT_EQ(sqlite3_prepare_v2(workspace_.writer->writer.connection(), sql.c_str(), -1, &st,
                                     nullptr),
                  SQLITE_OK);
        // Stays -1 when no row comes back, a value count(*) cannot give, so a failed query is not
        // mistaken for an empty table.
        long n = -1;
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    }
    // Returns the first column of the first row. No row and a NULL value both come back as an
    // empty string, so a caller that needs a row must check for that.
    std::string text_of(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(workspace_.writer->writer.connection(), sql.c_str(), -1, &st,
                                     nullptr),
                  SQLITE_OK);
        std::string out;
        // sqlite3_column_text gives a null pointer for a NULL column, and building a std::string
        // from null is undefined, hence the test before the assignment.
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The text belongs to the statement and is gone after finalize; out already holds its own
        // copy.
        sqlite3_finalize(st);
        return out;
    }
    // The defaulted equality compares all four counts, so one EXPECT_EQ covers the key, its
    // origin, the template and the field together.
    struct Counts {
        long credentials, origins, methods, fields;
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    Counts counts() {
        return {count("provider_credential"), count("custom_http_key_origin"),
                count("custom_http_methods"), count("local_fields")};
    }
    // Builds a complete custom HTTP request that the job accepts as it stands for kinds 0 (used
    // once) and 1 (saved as a template). For kind 2 (a saved request) the caller adds
    // reused_method_id. Tests then spoil or extend one part, so a refusal can be traced to that
    // part.
    ColumnSaveRequest http_request(std::uint8_t kind) {
        ColumnSaveRequest r;
        r.workspace = local_store_access(workspace_, access_);
        r.kind = kind;
        r.table_id = table_id_;
        r.label = "Lookup";
        r.config.provider_id = "custom_http";
        r.config.output_path = "/http_status";
        r.config.scope.first_n = {10, 100};
        model::CustomHttpMethodConfig http;
        http.label = "Lookup";
        http.endpoint = "https://api.example.com/v1/lookup";
        http.http_method = model::HttpMethod::Post;
        http.timeout_ms = 30000;
        http.rate_limit = {5, 1000};
        model::Binding b;
        b.location = model::BindingLocation::Body;
        b.key = "email";
        // The required body value comes from a real column of the table, so the binding refers to
        // a field that exists.
        b.source = model::BindingSource::column(first_field_);
        b.required = true;
        http.bindings.push_back(b);
        r.config.custom_http = http;
        if (kind == 1) r.description = "Company by e-mail";
        return r;
    }
    // Makes a key with a single Authorization header; the name is left to the caller because the
    // blank-name case depends on it.
    static dr::KeyChoice new_key(std::string name) {
        dr::key_choice::New key;
        key.name = std::move(name);
        // The 10 is the length of "Bearer t-1" without its terminator: six letters, a space and
        // three more characters. It must change together with the text.
        key.fields.push_back(
            {"Authorization", platform::SecretBytes(platform::ByteView(
                                  reinterpret_cast<const std::uint8_t*>("Bearer t-1"), 10))});
        return key;
    }
    std::shared_ptr<dr::AccessState> access_ = std::make_shared<dr::AccessState>();
    dr::OpenWorkspace workspace_;
    std::string first_field_;
};

TEST_F(ColumnSaveJobTest, AFailedHttpCreateLeavesNothingBehind) {
    // Taken once for the whole loop, so a row left by an early case would also fail the cases
    // after it.
    const Counts before = counts();
    struct Case {
        const char* name;
        std::uint8_t kind;
        bool bad_table;
        bool with_key;
        const char* message;
    };
    // Each message is matched exactly, which shows the request was refused for the intended
    // reason. The last two cases use the same unknown method id; adding a new key changes the
    // message, so the key is what gets reported when both are wrong.
    const Case cases[] = {
        {"template and key, unknown table", 1, true, true, "invalid table"},
        {"once and key, unknown table", 0, true, true, "invalid table"},
        {"saved request with a new key", 2, false, true, "invalid saved http request key"},
        {"saved request that does not exist", 2, false, false, "invalid saved http request"},
    };
    for (const auto& c : cases) {
        ColumnSaveRequest r = http_request(c.kind);
        if (c.bad_table) r.table_id = "tbl_00000000000000000000000000000000";
        if (c.with_key) r.new_key = new_key("Production");
        if (c.kind == 2) r.reused_method_id = "ch_00000000000000000000000000000000";
        auto result = column_save_job(std::move(r));
        // An assertion rather than an expectation, because error() below may only be read when the
        // result holds no value.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.message) << c.name;
        EXPECT_EQ(counts(), before) << c.name;
    }
}

TEST_F(ColumnSaveJobTest, CreatesByKindAndKeyAndRefusesAnOpeningWorkspace) {
    Counts now = counts();
    // Used once without a key: a fresh method id and no credential.
    ASSERT_TRUE(column_save_job(http_request(0)).has_value());
    // Only the field count moves: without a key there is no credential or origin, and kind 0 adds
    // no template row.
    EXPECT_EQ(counts(), (Counts{now.credentials, now.origins, now.methods, now.fields + 1}));
    {
        auto fields = storage::load_table_fields(workspace_.writer->writer.connection(), table_id_);
        ASSERT_TRUE(fields.has_value());
        // Relies on the newly created column being the last of the loaded fields.
        const auto& http = *fields->back().field_type.enrichment_config().custom_http;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(http.method_id.rfind("ch_", 0), 0u) << http.method_id;
        // Three characters of prefix plus 32 more make 35.
        EXPECT_EQ(http.method_id.size(), 35u);
        EXPECT_FALSE(http.credential_id.has_value());
    }

    // Saved as a template with a key whose name is blank: stored as "Default", bound to the
    // origin, with the template.
    now = counts();
    // The snapshot was retaken just above, so the expected increases of one belong to this create
    // and not to the keyless one before it.
    ColumnSaveRequest t = http_request(1);
    t.new_key = new_key("   ");
    ASSERT_TRUE(column_save_job(std::move(t)).has_value());
    EXPECT_EQ(counts(),
              (Counts{now.credentials + 1, now.origins + 1, now.methods + 1, now.fields + 1}));
    // Descending rowid puts the most recently inserted credential first, which is the one this
    // create stored.
    EXPECT_EQ(text_of("SELECT name FROM provider_credential ORDER BY rowid DESC LIMIT 1"),
              "Default");

    // A method column, then its update.
    ColumnSaveRequest m;
    m.workspace = local_store_access(workspace_, access_);
    // Kind 3 is a provider method column: it names a method_id in the config and carries no
    // custom_http part.
    m.kind = 3;
    m.table_id = table_id_;
    m.label = "Work email";
    m.config.provider_id = "findymail";
    m.config.method_id = "email_finder";
    m.config.output_path = "/";
    m.config.scope.first_n = {5, 100000};
    m.config.input_map.emplace("name", model::InputBinding::field_id(first_field_));
    m.config.input_map.emplace("domain", model::InputBinding::field_id(first_field_));
    // The create moves m away, so the parts the update needs are copied before that. The kind is
    // left at its default, since editing_field_id is what marks the request as an update.
    ColumnSaveRequest copy;
    copy.workspace = m.workspace;
    copy.table_id = m.table_id;
    copy.config = m.config;
    ASSERT_TRUE(column_save_job(std::move(m)).has_value());
    const std::string made = text_of("SELECT id FROM local_fields WHERE label = 'Work email'");
    ASSERT_FALSE(made.empty());
    // The id read back from the database ties the update to the column just made; the label check
    // at the end looks it up by this id.
    copy.editing_field_id = made;
    copy.label = "Work e-mail";
    copy.new_key = new_key("ignored");  // an update stores no key
    // Taken after the create, so equality below proves that the update added neither a second
    // field nor the offered key.
    now = counts();
    ASSERT_TRUE(column_save_job(std::move(copy)).has_value());
    EXPECT_EQ(counts(), now);
    EXPECT_EQ(text_of("SELECT label FROM local_fields WHERE id = '" + made + "'"), "Work e-mail");

    // Still opening: nothing is written, for a create and for an update alike.
    for (bool update : {false, true}) {
        ColumnSaveRequest r = http_request(0);
        // Replaces the working store access with the preview one; the rest of the request remains
        // valid, so only the access can cause the refusal.
        r.workspace = PreviewStoreAccess{};
        if (update) r.editing_field_id = made;
        auto refused = column_save_job(std::move(r));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(),
                  "This workspace is still opening. Changes are available once it has opened.");
    }
    // The snapshot from before the label update still serves, because that update left the counts
    // equal.
    EXPECT_EQ(counts(), now);
}

TEST(HttpFormConfig, DefaultsOfANewFormAndTheLimitsRead) {
    HttpForm form = build_http_form({{"fld_email", "Email"}});
    auto set = [](const ui::Entity<ui::TextInput>& input, std::string text) {
        input.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, true, cx); });
    };
    set(form.endpoint_input, "https://api.example.com/v1/lookup");
    // Only the endpoint has been typed, so every other value checked below is a default of the
    // form.
    model::EnrichmentConfig config = build_http_enrichment_config(form);
    ASSERT_TRUE(config.custom_http.has_value());
    EXPECT_EQ(config.custom_http->label, "HTTP request") << "a blank label names the request";
    EXPECT_EQ(config.custom_http->http_method, model::HttpMethod::Post);
    EXPECT_EQ(config.custom_http->timeout_ms, 30000u);
    EXPECT_EQ(config.custom_http->rate_limit, (model::CustomRateLimit{5, 1000}));
    EXPECT_EQ(config.scope.first_n, (model::EnrichmentScope::FirstN{10, 100}));
    // The form was given a single column, and it starts with one binding row already pointing at
    // it.
    ASSERT_EQ(config.custom_http->bindings.size(), 1u);
    EXPECT_EQ(config.custom_http->bindings[0].key, "email");
    EXPECT_EQ(config.custom_http->bindings[0].source, model::BindingSource::column("fld_email"));

    struct Case {
        const char *timeout, *max, *per, *first;
        std::uint64_t want_timeout, want_max, want_per, want_first;
    };
    // Unreadable, zero and negative limits become 1, while a zero timeout falls back to 30000 just
    // as an empty one does. Leading zeros are accepted, so "007" reads as 7, and 5000000000 is
    // capped at 4294967295, the largest 32-bit unsigned value.
    const Case cases[] = {
        {"", "0", "abc", "+", 30000, 1, 1, 1},  // an emptied timeout is the form's default
        {"0", "-5", "007", "5000000000", 30000, 1, 7, 4294967295u},
        {"1500", "9", "60000", "25", 1500, 9, 60000, 25},
    };
    for (const auto& c : cases) {
        set(form.timeout_input, c.timeout);
        set(form.max_requests_input, c.max);
        set(form.per_ms_input, c.per);
        set(form.first_n_input, c.first);
        // The same form is reused, and each case sets all four inputs, so nothing carries over
        // from the case before.
        const auto got = build_http_enrichment_config(form);
        EXPECT_EQ(got.custom_http->timeout_ms, c.want_timeout) << c.timeout;
        EXPECT_EQ(got.custom_http->rate_limit.max_requests, c.want_max) << c.max;
        EXPECT_EQ(got.custom_http->rate_limit.per_ms, c.want_per) << c.per;
        EXPECT_EQ(got.scope.first_n.n, c.want_first) << c.first;
    }
}

TEST(HttpFormChecks, BindingRowsEndpointsAndHeaderRows) {
    HttpForm form = build_http_form({{"fld_email", "Email"}});
    auto set = [](const ui::Entity<ui::TextInput>& input, std::string text) {
        input.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, true, cx); });
    };
    struct Endpoint {
        const char* text;
        bool ok;
    };
    // Surrounding spaces and the case of the scheme do not matter, but plain http and an empty
    // endpoint are refused. The last entry must be a valid one, because it stays in the form and
    // the checks below depend on it.
    for (const auto& e :
         {Endpoint{"  HTTPS://api.example.com ", true}, Endpoint{"http://a.b", false},
          Endpoint{"", false}, Endpoint{"https://a.b/x", true}}) {
        set(form.endpoint_input, e.text);
        EXPECT_EQ(can_create_http_column(form), e.ok) << e.text;
    }
    // Header rows: both parts or neither, unless a saved key is chosen.
    set(form.header_rows[0].name_input, "Authorization");
    EXPECT_FALSE(can_create_http_column(form));
    // A default-made key is enough: the half-filled header row stops blocking as soon as some
    // saved key is chosen.
    form.chosen_key = desktop_runtime::ListedCustomHttpKey{};
    EXPECT_TRUE(can_create_http_column(form));
    // Dropped again so that the header value typed next, and not the chosen key, is what makes the
    // form acceptable.
    form.chosen_key.reset();
    set(form.header_rows[0].value_input, "Bearer x");
    EXPECT_TRUE(can_create_http_column(form));
    EXPECT_FALSE(can_save_http_template(form)) << "a template needs a label";
    set(form.label_input, "Lookup");
    EXPECT_TRUE(can_save_http_template(form));

    // Rows: a blank key or a missing field blocks; literals keep or lose their loaded type.
    BindingRow& row = form.binding_rows[0];
    set(row.key_input, "  ");
    EXPECT_FALSE(binding_from_row(row));
    set(row.key_input, "email");
    // The key is valid again at this point, so the missing field alone is what blocks the row, and
    // through it the whole form.
    row.field_id.reset();
    EXPECT_FALSE(binding_from_row(row));
    EXPECT_FALSE(can_create_http_column(form));
    // A literal needs no column, so the row becomes valid although field_id is still empty.
    row.source_kind = BindingSourceKind::Literal;
    set(row.value_input, " 42 ");
    // The typed text is kept with its spaces and stays a string; it is not parsed into the number
    // 42.
    EXPECT_EQ(binding_from_row(row)->source,
              model::BindingSource::literal(platform::json::Value::string(" 42 ")));
    row.loaded_literal = platform::json::parse("42").value();
    set(row.value_input, "42");
    // The text still matches the loaded number 42, so the number itself is returned and opening
    // then saving a form does not turn it into a string.
    EXPECT_EQ(binding_from_row(row)->source, model::BindingSource::literal(*row.loaded_literal));
    set(row.value_input, "43");
    // Once the text differs from the loaded literal, it is taken as typed and becomes the string
    // "43".
    EXPECT_EQ(binding_from_row(row)->source,
              model::BindingSource::literal(platform::json::Value::string("43")));
    row.source_kind = BindingSourceKind::JsonPath;
    row.field_id = "fld_email";
    set(row.value_input, "");
    // A JSON path source needs its column back, but an empty path is allowed and passed on
    // unchanged.
    EXPECT_EQ(binding_from_row(row)->source, model::BindingSource::json("fld_email", ""));
    form.binding_rows.clear();
    EXPECT_FALSE(can_create_http_column(form)) << "no binding rows";
}

}  // namespace
}  // namespace zevadev::app
