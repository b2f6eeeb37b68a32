/*
 * Checks how a request to import a provider's list becomes a stored job, and that refused requests
 * store none. Planning prepares a store with a table, a default key and a request that plans
 * successfully; tests then alter that request and call plan(). Results are judged by the returned
 * plan and by what the database holds afterwards. The setup order matters, since the key row and
 * the table belong to the workspace id set first.
 */
#include "zevadev/desktop_runtime/enrichment/list_import_plan.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "enrichment/dispatch_fixture.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/storage/list_import/local_jobs.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

namespace json = platform::json;
namespace kit = connector_kit;
using desktop_runtime::testing::DispatchStore;
using desktop_runtime::testing::parse;
using model::StorageError;

// Adds a paged list method beside the fake pack's "lookup", which stays in the pack as the row
// method that planning has to refuse.
kit::ProviderPack list_pack() {
    kit::ProviderPack p = desktop_runtime::testing::fake_pack();
    kit::CatalogMethod people;
    people.id = "people";
    people.label = "People search";
    people.kind = kit::MethodKind::list_import;
    people.result_path = "/items";
    people.pagination = kit::PaginationKind::page;
    p.providers[0].methods.push_back(people);
    return p;
}

// A table with a "name" field and one saved key of the fake provider.
struct Planning {
    // Leaves a request that succeeds as it stands, so a test need only change the part it is
    // about.
    Planning()
        : d(list_pack()),
          scope(model::Attribution::make(std::string_view("user_alice"),
                                         model::AttributionSource::desktop())) {
        // The store's own workspace, which the vault's rows refer to.
        d.store->writer.set_workspace_id(d.text("SELECT id FROM workspaces LIMIT 1"));
        const storage::StoreHandle& store = d.store->writer;
        // value() throws when the table cannot be created, which ends the test before later steps
        // use an empty id.
        table_id = storage::create_table(store, std::string("Leads")).value();
        // The field comes with the new table; the lowest position picks it without knowing its id.
        name_field = d.text("SELECT id FROM local_fields WHERE table_id = '" + table_id +
                            "' ORDER BY position LIMIT 1");
        // is_default is 1 because the request names no credential: planning has to resolve it to
        // this row.
        exec("INSERT INTO provider_credential (id, workspace_id, provider_id, name, secret_nonce, "
               "secret_ciphertext, is_default, created_at_utc_ms, updated_at_utc_ms) VALUES "
               "('cred_main', '" + store.workspace_id() + "', 'fakeprov', 'Main', zeroblob(12), "
               "zeroblob(16), 1, 1, 1)");
        // Points into this object's own d, so a copied Planning would still refer to the
        // original's integration.
        integrations.emplace("fakeprov", &d.integration);
        request.table_id = table_id;
        request.provider_id = "fakeprov";
        request.operation = "people";
        request.input = parse(R"({"title":"cto","country":"de"})");
        request.mappings = {{"/name", name_field}};
        request.max_rows = 100;
        request.max_pages = 5;
    }
    // Approval is an argument and not part of the request, so one request can be tried with and
    // without it.
    std::expected<ListImportPlan, StorageError> plan(bool approved = true) {
        return plan_local_list_import(integrations, d.catalog, *d.store, request, approved);
    }
    void exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(d.db(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "") << " in " << sql;
        // SQLite allocates the message, so it must be freed with sqlite3_free, which accepts null
        // when there was no error.
        sqlite3_free(message);
    }
    std::int64_t jobs() {
        // Jobs are kept as metadata rows under a common key prefix, so counting the prefix counts
        // the jobs.
        return d.count("SELECT count(*) FROM storage_metadata WHERE key LIKE 'local_list_import:%'");
    }

    DispatchStore d;
    model::AttributionScope scope;
    IntegrationMap integrations;
    std::string table_id;
    std::string name_field;
    ListImportPlanRequest request;
};

// Plans three times against one store: a new request, the same one again, and one with a changed
// limit. Only the second may reuse a job.
TEST(ListImportPlanning, StoresOneJobPerOpenRequest) {
    Planning t;
    auto& d = t.d;
    auto& request = t.request;
    auto plan = [&] { return t.plan(); };
    auto jobs = [&] { return t.jobs(); };
    auto first = plan();
    ASSERT_TRUE(first.has_value()) << first.error().debug();
    EXPECT_FALSE(first->reused);
    // Four characters of "lij_" and 16 hex digits make 20.
    EXPECT_EQ(first->job_id.size(), 20u);
    EXPECT_EQ(first->job_id.rfind("lij_", 0), 0u);
    // The search starts at 4, past the prefix; finding nothing means the rest is lower-case hex.
    EXPECT_EQ(first->job_id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
    EXPECT_EQ(first->rows_added, 0u);
    // Planning an approved request leaves two audit events, planned first and approved second, and
    // their request ids carry the job id.
    EXPECT_EQ(d.text("SELECT group_concat(request_id, ' ') FROM audit_events WHERE object_ids_json "
                     "LIKE '%" + first->job_id + "%'"),
              "list_import_" + first->job_id + "_planned list_import_" + first->job_id + "_approved");
    // The label joins the provider's name and the method's label from the catalog, so changing
    // either in the packs changes this text.
    EXPECT_EQ(d.text("SELECT label FROM local_fields WHERE key = 'list_import_origin'"),
              "Fake Prov · People search");

    // The same request again, with the input's keys in another order: the open job comes back.
    request.input = parse(R"({"country":"de","title":"cto"})");
    auto again = plan();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->reused);
    EXPECT_EQ(again->job_id, first->job_id);
    EXPECT_EQ(jobs(), 1);

    // From 5 to 6 pages: the limits are part of what makes a request the same, so this one gets a
    // job of its own.
    request.max_pages = 6;
    auto other = plan();
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->reused);
    EXPECT_NE(other->job_id, first->job_id);
    EXPECT_EQ(jobs(), 2);
    // The origin field is made once per table and shared, although two jobs now exist.
    EXPECT_EQ(d.count("SELECT count(*) FROM local_fields WHERE key = 'list_import_origin'"), 1);

    // The storage call below takes the bare writer, so the guard's mutex is held here by hand.
    std::lock_guard lock(d.store->mutex);
    auto stored = storage::list_local_list_import_jobs(d.store->writer).value();
    EXPECT_EQ(stored[0].credential_id, "cred_main");  // the default key, resolved
    EXPECT_EQ(stored[0].job.state, storage::ListImportState::open);
}

// Each case spoils one thing in a working setup and expects its own error, with no job left
// behind.
TEST(ListImportPlanning, RefusalsWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(Planning&)> change;
        StorageError error;
    };
    // Ids are checked in two steps: "cred-1" is refused for its form with "credential", while
    // "cred_other" is well formed but unknown and gets "provider credential". The row limit is
    // tried just outside both ends, at 0 and 100,001.
    const std::vector<Case> cases = {
        {"table id", [](auto& t) { t.request.table_id = "tbl-1"; }, StorageError::invalid_value("table")},
        {"row method", [](auto& t) { t.request.operation = "lookup"; },
         StorageError::invalid_value("list import method")},
        {"no integration", [](auto& t) { t.integrations.clear(); }, StorageError::invalid_value("provider")},
        {"rows 0", [](auto& t) { t.request.max_rows = 0; }, StorageError::invalid_value("list import limits")},
        {"rows 100,001", [](auto& t) { t.request.max_rows = 100'001; },
         StorageError::invalid_value("list import limits")},
        {"pages 0", [](auto& t) { t.request.max_pages = 0; }, StorageError::invalid_value("list import limits")},
        {"unknown field", [](auto& t) { t.request.mappings = {{"/name", "fld_missing"}}; },
         StorageError::invalid_value("list import mapping field")},
        {"credential id", [](auto& t) { t.request.credential_id = "cred-1"; },
         StorageError::invalid_value("credential")},
        {"unknown key", [](auto& t) { t.request.credential_id = "cred_other"; },
         StorageError::invalid_value("provider credential")},
        {"no default key", [](auto& t) { t.exec("UPDATE provider_credential SET is_default = 0"); },
         StorageError::invalid_value("provider credential")},
    };
    for (const auto& c : cases) {
        // A new store per case, so one change cannot affect the next and the job count starts at
        // 0.
        Planning fresh;
        c.change(fresh);
        auto planned = fresh.plan();
        // Must stop on an unexpected success, because error() may not be read from a result that
        // holds a value.
        ASSERT_FALSE(planned.has_value()) << c.name;
        EXPECT_EQ(planned.error(), c.error) << c.name;
        EXPECT_EQ(fresh.jobs(), 0) << c.name;
    }
    Planning t;
    // The request itself is valid here, so the missing approval alone causes the refusal.
    EXPECT_EQ(t.plan(false).error(), StorageError::invalid_value("approval required"));
    EXPECT_EQ(t.jobs(), 0);
    // The largest accepted value, next to the refused 100,001. It also shows that the refusal
    // above did not spoil the store for a later, approved plan.
    t.request.max_rows = 100'000;
    EXPECT_TRUE(t.plan().has_value());
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
