/*
 * Lets tests switch auto-run on and off against a real store with no run engine behind it. Loading
 * a grant goes to the store handed in, so a test sees what a change has really written there,
 * while the other calls succeed with empty or fixed answers. The two public fields belong to the
 * test: one makes grant reads fail, the other tells how often the queue was cleared.
 */
#pragma once

// A grant store for the auto-run tests: grants read by the store, the rest accepted and counted.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/services/auto_run_services.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::app::testing {

class FakeAutoRunServices : public desktop_runtime::AutoRunServices {
public:
    int queue_clears = 0;
    bool fail_reads = false;

    std::expected<std::optional<storage::AutoRunGrant>, model::StorageError> load_auto_run_grant(
        const storage::StoreHandle& store, std::string_view table_id) override {
        // The flag is looked at on each call, so a test can raise it after a good read and have
        // the next one fail.
        if (fail_reads) return std::unexpected(model::StorageError::storage_failed());
        return storage::load_auto_run_grant(store, table_id);
    }
    std::expected<void, model::StorageError> check_column_provider_available(
        const storage::StoreHandle&, std::string_view, std::string_view, std::uint32_t) override {
        return {};
    }
    std::expected<desktop_runtime::AutoRunFingerprints, model::StorageError> auto_run_fingerprints(
        const storage::StoreHandle&, std::string_view,
        const desktop_runtime::AutoRunGrantRequest& r) override {
        // The hashes are fixed text, 64 times a and, per requested field, 64 times b. They do not
        // follow the configuration, so a changed column looks unchanged here.
        desktop_runtime::AutoRunFingerprints prints{std::string(64, 'a'), {}};
        for (const auto& id : r.field_ids) prints.field_config_hashes[id] = std::string(64, 'b');
        return prints;
    }
    std::expected<void, model::StorageError> clear_auto_run_queue(sqlite3*, std::string_view,
                                                                  std::int64_t) override {
        ++queue_clears;
        return {};
    }
    std::expected<void, model::StorageError> record_auto_run_audit_event(
        sqlite3*, std::string_view, std::string_view, const std::vector<std::string>&,
        const platform::json::Value&, std::int64_t) override {
        return {};
    }
    std::optional<desktop_runtime::telemetry::ColumnKind> describe_enrichment_column(
        const storage::StoreHandle&, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::expected<std::uint32_t, model::StorageError> drain_table_auto_runs(
        desktop_runtime::OpenWorkspace&, std::string_view) override {
        return 0u;
    }
    void capture(const desktop_runtime::telemetry::TelemetryEvent&) override {}
};

}  // namespace zevadev::app::testing
