#pragma once

// A grant store for the auto-run tests: grants read straight from the store's table, the rest
// accepted and counted.

#include <sqlite3.h>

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

    std::expected<std::optional<desktop_runtime::AutoRunGrant>, model::StorageError>
    load_auto_run_grant(const storage::StoreHandle& store, std::string_view table_id) override {
        if (fail_reads) return std::unexpected(model::StorageError::storage_failed());
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(store.connection(),
                           "SELECT grant_id, state, max_rows_per_batch, max_credits_per_batch, "
                           "max_rows_per_day, max_credits_per_day, expires_at_utc_ms, view_id "
                           "FROM table_auto_run_grants WHERE table_id = ?1",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, table_id.data(), static_cast<int>(table_id.size()),
                          SQLITE_TRANSIENT);
        std::optional<desktop_runtime::AutoRunGrant> grant;
        if (sqlite3_step(st) == SQLITE_ROW) {
            desktop_runtime::AutoRunGrant g;
            auto text = [&](int i) {
                const auto* p = sqlite3_column_text(st, i);
                return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
            };
            g.grant_id = text(0);
            g.state = text(1);
            g.max_rows_per_batch = static_cast<std::uint32_t>(sqlite3_column_int64(st, 2));
            g.max_credits_per_batch = static_cast<std::uint32_t>(sqlite3_column_int64(st, 3));
            g.max_rows_per_day = static_cast<std::uint32_t>(sqlite3_column_int64(st, 4));
            g.max_credits_per_day = static_cast<std::uint32_t>(sqlite3_column_int64(st, 5));
            g.expires_at_utc_ms = sqlite3_column_int64(st, 6);
            g.view_id = text(7);
            grant = std::move(g);
        }
        sqlite3_finalize(st);
        return grant;
    }
    std::expected<void, model::StorageError> check_column_provider_available(
        const storage::StoreHandle&, std::string_view, std::string_view, std::uint32_t) override {
        return {};
    }
    std::expected<desktop_runtime::AutoRunFingerprints, model::StorageError> auto_run_fingerprints(
        const storage::StoreHandle&, std::string_view,
        const desktop_runtime::AutoRunGrantRequest& r) override {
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
