/*
 * Supplies the auto-run commands with their grant, provider check, queue, audit and telemetry
 * operations, mostly by forwarding to storage and the enrichment code. Draining a table's queue is
 * where runs happen, using the local run engine and the workspace's writer and reader. One
 * instance can be installed for the whole process; a mutex guards that slot, and readers get their
 * own shared pointer to it. The engine passed in must hold a non-null enrichment engine.
 */
#include "zevadev/desktop_runtime/services/local_auto_run.hpp"

#include <mutex>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/enrichment/run_gateway.hpp"
#include "zevadev/desktop_runtime/enrichment/scheduled_runs.hpp"
#include "zevadev/desktop_runtime/enrichment/table_run_plan.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime {

namespace en = enrichment;
using model::StorageError;

namespace {

class LocalAutoRun final : public AutoRunServices {
public:
    LocalAutoRun(LocalRunEngine engine, telemetry::EventCapture capture)
        : engine_(std::move(engine)), capture_(std::move(capture)) {
        // Filling in a default here means capture_ is never empty afterwards, so capture can call
        // it without a test. The default goes through the telemetry client, which applies its own
        // enabled check.
        if (!capture_) capture_ = [](const telemetry::TelemetryEvent& e) { telemetry::capture_event_if_enabled(e); };
    }

    std::expected<std::optional<storage::AutoRunGrant>, StorageError> load_auto_run_grant(
        const storage::StoreHandle& store, std::string_view table_id) override {
        return storage::load_auto_run_grant(store, table_id);
    }

    std::expected<void, StorageError> check_column_provider_available(
        const storage::StoreHandle& store, std::string_view provider_id, std::string_view method_id,
        std::uint32_t rows) override {
        // The engine's own catalog takes precedence, and the process-wide one is used only when
        // none is set. EngineRuns::plan_table_run chooses the same way, so planning and this check
        // look at the same catalog.
        const auto& catalog = engine_.engine->connectors.catalog != nullptr
                                  ? *engine_.engine->connectors.catalog
                                  : connector_kit::provider_catalog();
        // The provider and method are checked first, and an error there is returned at once, so
        // the preflight for the given number of rows runs only after that check has passed.
        if (auto ok = en::check_local_provider(store, catalog, provider_id, method_id); !ok) return ok;
        return en::provider_call_preflight(store, provider_id, method_id, rows, false);
    }

    std::expected<AutoRunFingerprints, StorageError> auto_run_fingerprints(
        const storage::StoreHandle& store, std::string_view table_id,
        const AutoRunGrantRequest& request) override {
        return storage::auto_run_config_hashes(store, table_id, request.view_id, request.field_ids);
    }

    // Works on the caller's own database connection instead of a store handle, as the audit method
    // below does.
    std::expected<void, StorageError> clear_auto_run_queue(sqlite3* db, std::string_view table_id,
                                                           std::int64_t now_utc_ms) override {
        return storage::clear_auto_run_queue(db, table_id, now_utc_ms);
    }

    std::expected<void, StorageError> record_auto_run_audit_event(
        sqlite3* db, std::string_view workspace_id, std::string_view actor_id,
        const std::vector<std::string>& object_ids, const platform::json::Value& metadata,
        std::int64_t now_utc_ms) override {
        // Storage takes the time before the metadata, the reverse of this method's parameter
        // order.
        return storage::record_auto_run_audit_event(db, workspace_id, actor_id, object_ids, now_utc_ms,
                                                    metadata);
    }

    std::optional<telemetry::ColumnKind> describe_enrichment_column(const storage::StoreHandle& store,
                                                                    std::string_view table_id,
                                                                    std::string_view field_id) override {
        auto facts = en::enrichment_run_telemetry_facts(store, table_id, field_id, "auto_run");
        // Missing facts give no kind at all, which differs from an unrecognised kind: that one
        // falls through to Single.
        if (!facts) return std::nullopt;
        if (facts->column_kind == "ai") return telemetry::ColumnKind::Ai;
        if (facts->column_kind == "http") return telemetry::ColumnKind::Http;
        if (facts->column_kind == "waterfall") return telemetry::ColumnKind::Waterfall;
        return telemetry::ColumnKind::Single;
    }

    std::expected<std::uint32_t, StorageError> drain_table_auto_runs(OpenWorkspace& workspace,
                                                                     std::string_view table_id) override {
        // Draining needs the writer, so a workspace without one fails here before any run starts.
        if (!workspace.writer) return std::unexpected(StorageError::storage_failed());
        return en::drain_table_auto_runs(*engine_.engine, {workspace.writer, workspace.reader},
                                         table_id, capture_);
    }

    void capture(const telemetry::TelemetryEvent& event) override { capture_(event); }

private:
    LocalRunEngine engine_;
    telemetry::EventCapture capture_;
};

// A function-local static is created on first use, and its initialization is thread-safe, so the
// lock works even when called during static initialization. Every use of installed() must hold it.
std::mutex& installed_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<AutoRunServices>& installed() {
    static std::shared_ptr<AutoRunServices> services;
    return services;
}

}  // namespace

std::shared_ptr<AutoRunServices> make_local_auto_run_services(const LocalRunEngine& engine,
                                                              telemetry::EventCapture capture) {
    return std::make_shared<LocalAutoRun>(engine, std::move(capture));
}

void install_local_auto_run_services(std::shared_ptr<AutoRunServices> services) {
    std::lock_guard lock(installed_mutex());
    // Passing null clears the slot. If the slot held the last reference, the earlier instance is
    // destroyed under the lock, so its destructor must not call back into these functions, as the
    // mutex is not recursive.
    installed() = std::move(services);
}

std::shared_ptr<AutoRunServices> installed_local_auto_run_services() {
    std::lock_guard lock(installed_mutex());
    // The copy is made before the lock is released, so the caller's instance stays alive even if
    // another is installed later.
    return installed();
}

}  // namespace zevadev::desktop_runtime

