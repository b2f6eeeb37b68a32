#pragma once

// What the auto-run commands use of the enrichment run store and engine: the grant reader, the
// fingerprints, the queue clean-up, the audit record, the provider check, the column
// description and the per-table drain. make_local_auto_run_services is the program's; tests of
// the commands use a stand-in.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/enrichment/auto_run.hpp"

struct sqlite3;

namespace zevadev::desktop_runtime {

struct OpenWorkspace;

struct AutoRunGrantRequest {
    std::string view_id;
    std::vector<std::string> field_ids;
    std::uint32_t max_rows_per_batch = 0;
    std::uint32_t max_credits_per_batch = 0;
    std::uint32_t max_rows_per_day = 0;
    std::uint32_t max_credits_per_day = 0;
    std::int64_t expires_at_utc_ms = 0;
};

// The fingerprints a grant is checked against later.
using AutoRunFingerprints = storage::AutoRunConfigHashes;

class AutoRunServices {
public:
    virtual ~AutoRunServices() = default;
    virtual std::expected<std::optional<storage::AutoRunGrant>, model::StorageError> load_auto_run_grant(
        const storage::StoreHandle& store, std::string_view table_id) = 0;
    virtual std::expected<void, model::StorageError> check_column_provider_available(
        const storage::StoreHandle& store, std::string_view provider_id, std::string_view method_id,
        std::uint32_t rows) = 0;
    virtual std::expected<AutoRunFingerprints, model::StorageError> auto_run_fingerprints(
        const storage::StoreHandle& store, std::string_view table_id,
        const AutoRunGrantRequest& request) = 0;
    // Inside the caller's transaction.
    virtual std::expected<void, model::StorageError> clear_auto_run_queue(
        sqlite3* db, std::string_view table_id, std::int64_t now_utc_ms) = 0;
    virtual std::expected<void, model::StorageError> record_auto_run_audit_event(
        sqlite3* db, std::string_view workspace_id, std::string_view actor_id,
        const std::vector<std::string>& object_ids, const platform::json::Value& metadata,
        std::int64_t now_utc_ms) = 0;
    virtual std::optional<telemetry::ColumnKind> describe_enrichment_column(
        const storage::StoreHandle& store, std::string_view table_id,
        std::string_view field_id) = 0;
    // Takes the locks it needs itself.
    virtual std::expected<std::uint32_t, model::StorageError> drain_table_auto_runs(
        OpenWorkspace& workspace, std::string_view table_id) = 0;
    virtual void capture(const telemetry::TelemetryEvent& event) = 0;
};

}  // namespace zevadev::desktop_runtime
