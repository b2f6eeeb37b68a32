/*
 * Seeds a store, wires an engine's connectors to the test's own catalog, integration and sender,
 * and reads back what a run left behind. A test scripts replies on d.sender, gets a request from
 * approved(), passes it to run_enrichment_request, and then inspects cells, job, items, log lines
 * and events. The engine's callbacks point into the RunWorkspace, so it must outlive any run. The
 * mutex guards the log and the events, which the callbacks append to.
 */
#pragma once

// A workspace with one table (an email column and an enrichment column over the fake provider)
// and an engine whose runs reach the scripted sender: what a whole run needs, in process.

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch_fixture.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::desktop_runtime::testing {

// The column feeds the provider's "email" input from field f_email, the id that the RunWorkspace
// constructor gives its text column. Renaming one of them requires renaming the other.
inline model::EnrichmentConfig lookup_column(std::string provider = "fakeprov", std::string method = "lookup") {
    model::EnrichmentConfig config;
    config.provider_id = std::move(provider);
    config.method_id = std::move(method);
    config.input_map.emplace("email", model::InputBinding::field_id("f_email"));
    // Both limits lie far above the handful of rows in these tests, so the scope does not cut a
    // run short.
    config.scope.first_n = {100'000, 100'000};
    return config;
}

// The reader the program opens beside a workspace file's writer; none when it does not open.
inline std::shared_ptr<GuardedReader> open_workspace_reader(const storage::GuardedStore& store) {
    auto reader = storage::open_read_only(store.writer);
    if (!reader) return nullptr;
    return std::make_shared<GuardedReader>(std::move(*reader));
}

class RunWorkspace {
public:
    // On `store` when given (a workspace file), else in memory.
    explicit RunWorkspace(int records = 3, model::EnrichmentConfig config = lookup_column(),
                          kit::ProviderPack pack = fake_pack(),
                          std::shared_ptr<storage::GuardedStore> store = nullptr)
        : d(std::move(pack)) {
        // The swap comes before the first statement, so the workspace row and the table are
        // written to the given store and not to the one that d was built with.
        if (store) d.store = std::move(store);
        // OR IGNORE matters when a workspace file is reopened: the row "ws" is already there and
        // stays as it is.
        exec("INSERT OR IGNORE INTO workspaces (id, name, instance_id, created_at_utc_ms) VALUES ('ws', 'Work', NULL, 1)");
        if (records >= 0) {  // a negative count attaches to the store's table as it is
            // value() throws when the table cannot be created, which ends the test at once. The
            // fields and records below need the id it returns.
            table_id = storage::create_table(d.store->writer, std::string("Leads")).value();
            add_field("f_email", model::FieldType::text(), 10);
            add_field("f_enr", model::FieldType::enrichment(std::move(config)), 11);
            for (int i = 0; i < records; ++i)
                add_record("rec_" + std::to_string(i), i, R"({"f_email":"u)" + std::to_string(i) + R"(@b.co"})");
        }

        engine.connectors.catalog = &d.catalog;
        engine.connectors.integration = [this](const model::EnrichmentConfig&) {
            // The pointer has no owner, so the engine can hold it without ever freeing a member of
            // d. The sender below is handed out the same way.
            return std::shared_ptr<const kit::Integration>(std::shared_ptr<void>(), &d.integration);
        };
        engine.connectors.sender =
            [this](const model::EnrichmentConfig&) -> std::expected<std::shared_ptr<ProviderSender>, model::StorageError> {
            return std::shared_ptr<ProviderSender>(std::shared_ptr<void>(), &d.sender);
        };
        engine.connectors.load_secret = [this](const storage::StoreHandle&, std::string_view key,
                                               const std::optional<std::string>&)
            -> std::expected<platform::SecretBytes, model::StorageError> {
            // Resetting secret plays the part of a missing key. The name is recorded after this
            // check, so a refused load leaves no entry in secret_keys.
            if (!secret) return std::unexpected(model::StorageError::invalid_value("provider credential"));
            secret_keys.emplace_back(key);
            return platform::SecretBytes(platform::ByteView(reinterpret_cast<const std::uint8_t*>(secret->data()),
                                                            secret->size()));
        };
        engine.connectors.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            log.push_back(line);
        };
        enrichment::add_run_listener(engine, [this](const enrichment::RunEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
            return true;
        });
    }

    void exec(const std::string& sql) {
        // SQLite allocates this text when a statement fails and leaves it null otherwise. It must
        // be freed with sqlite3_free, which accepts null.
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(d.db(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "") << " in " << sql;
        sqlite3_free(message);
    }
    // The id also serves as the key and as part of the label. table_id must be set first, since
    // the row is tied to it. Values are joined straight into the SQL, so they must not contain
    // single quotes.
    void add_field(const std::string& id, const model::FieldType& type, int position) {
        exec("INSERT INTO local_fields (id, table_id, key, label, field_type_json, position, created_at_utc_ms, "
             "updated_at_utc_ms) VALUES ('" + id + "', '" + table_id + "', '" + id + "', 'Label " + id + "', '" +
             storage::field_type_json_text(type) + "', " + std::to_string(position) + ", 1, 1)");
    }
    // Record writes go in as the search index's owner, as the store's writers do.
    void as_owner(const std::string& sql) {
        // Ownership is taken and released around a single statement. A failed assertion here
        // leaves just this helper, and the test goes on; a failed statement is reported, and the
        // ownership is still released.
        auto owner = storage::SearchWriteOwner::take(d.db());
        ASSERT_TRUE(owner.has_value());
        exec(sql);
        ASSERT_TRUE(owner->release().has_value());
    }
    // A record is two rows: one for its place in the table and one for its cells. cell() and
    // set_cells() work on the second alone.
    void add_record(const std::string& id, int position, const std::string& cells) {
        as_owner("INSERT INTO local_records (id, table_id, position, created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                 id + "', '" + table_id + "', " + std::to_string(position) + ", 1, 1)");
        as_owner("INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) VALUES ('" + id +
                 "', '" + table_id + "', '" + cells + "', 1)");
    }
    // Replaces the record's stored cells object.
    void set_cells(const std::string& id, const std::string& cells) {
        // The whole object is replaced, so a field left out of it is gone: passing "{}" also
        // removes the email.
        as_owner("UPDATE local_record_data SET fields = '" + cells + "' WHERE record_id = '" + id + "'");
    }
    std::string cell(const std::string& record_id, const std::string& field = "f_enr") {
        return d.text("SELECT json_extract(fields, '$." + field + "') FROM local_record_data WHERE record_id = '" +
                      record_id + "'");
    }

    // A registered intent resolved into its approved request, the way a run view starts a run.
    enrichment::EnrichmentRunRequest approved(std::optional<model::EnrichmentRunOptions> options = std::nullopt) {
        // The order is fixed: registering creates the intent id, and resolving plans the rows
        // under that id. Nothing is sent yet, so a test can still change cells, replies or the
        // request before it runs.
        auto id = enrichment::register_run_intent(engine, table_id, "f_enr");
        EXPECT_TRUE(id) << id.error().debug();
        auto request = enrichment::resolve_run_intent(engine, stores(), {table_id, "f_enr", std::move(options)},
                                                      *id, {});
        EXPECT_TRUE(request) << request.error().debug();
        // A failed resolve is reported above and gives an empty request, so the caller's own
        // checks still run.
        return request ? *request : enrichment::EnrichmentRunRequest{};
    }
    std::string job(const std::string& run_id, const std::string& column) {
        return d.text("SELECT " + column + " FROM run_job_queue WHERE run_id = '" + run_id + "'");
    }
    std::string items(const std::string& run_id) {
        // The inner query sorts by ordinal before the rows are joined, giving text in plan order
        // such as "rec_0=succeeded rec_1=failed" that a test can compare whole.
        return d.text("SELECT group_concat(record_id || '=' || status, ' ') FROM (SELECT * FROM run_job_queue_items "
                      "WHERE run_id = '" + run_id + "' ORDER BY ordinal)");
    }
    std::vector<std::string> lines_with(const std::string& part) {
        // Matching lines are copied under the lock, so the caller can use the result without
        // holding it.
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& line : log)
            if (line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }

    // The connections a run gets: the writer, and the reader when the test opened one.
    enrichment::RunStores stores() const { return {d.store, reader}; }

    // Declared before the engine and therefore destroyed after it, because the engine keeps plain
    // pointers to the catalog, integration and sender in here.
    DispatchStore d;
    std::shared_ptr<GuardedReader> reader;
    std::string table_id;
    enrichment::EnrichmentEngine engine;
    std::optional<std::string> secret = std::string("sk_live_1");
    std::vector<std::string> secret_keys;
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<enrichment::RunEvent> events;
};

}  // namespace zevadev::desktop_runtime::testing
