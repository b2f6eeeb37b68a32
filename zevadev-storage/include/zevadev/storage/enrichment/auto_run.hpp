#pragma once

// The store side of auto-run: a table's grant (limits and state), its events (one per column and
// record waiting to run) and its batches (up to 100 waiting records of one column, run by one
// enrichment run).
//
// Batch states: pending -> dispatched (mark_auto_run_batch_dispatched); pending | dispatched ->
// accepted | skipped | refused | stopped, or back to pending with no run (the outcome);
// pending -> stopped (clear_auto_run_queue). A final batch is never recorded again.
// Grant states written here: active / paused_until_reset at every reservation, refused
// ("dependency_cycle" or a batch's refusal code) and configuration_changed, the latter two only
// for the grant of the batch's generation while it is active or paused.
//
// Nothing here opens a transaction unless said so: the driver holds one around a reservation
// and what it writes after it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

template <class T>
using AutoRunResult = std::expected<T, model::StorageError>;

inline constexpr std::int64_t kAutoRunDayMs = 86'400'000;

enum class AutoRunStateKind : std::uint8_t {
    active,
    disabled,
    expired,
    backlog_exceeded,
    configuration_changed,
    paused_until_reset,
    refused,
};

// The state's stored text ("active", "paused_until_reset", ...).
std::string_view auto_run_state_text(AutoRunStateKind kind) noexcept;

struct AutoRunState {
    AutoRunStateKind kind = AutoRunStateKind::active;
    std::optional<std::string> refusal_reason;  // exactly when refused
    friend bool operator==(const AutoRunState&, const AutoRunState&) = default;
};

struct AutoRunGrant {
    std::string grant_id;
    std::int64_t generation = 0;
    std::string view_id;
    std::vector<std::string> field_ids;
    std::uint32_t max_rows_per_batch = 0;
    std::uint32_t max_credits_per_batch = 0;
    std::uint32_t max_rows_per_day = 0;
    std::uint32_t max_credits_per_day = 0;
    std::int64_t expires_at_utc_ms = 0;
    AutoRunState state;
    std::uint32_t pending_event_count = 0;
    std::uint32_t rows_today = 0;
    std::string enabled_by;
    std::int64_t enabled_at_utc_ms = 0;
};

struct AutoRunReservation {
    bool allowed = false;
    std::uint32_t rows = 0;
    friend bool operator==(const AutoRunReservation&, const AutoRunReservation&) = default;
};

struct AutoRunEvent {
    std::int64_t created_at_utc_ms = 0;
    std::string record_id;
    std::string source;
    friend bool operator==(const AutoRunEvent&, const AutoRunEvent&) = default;
};

// The UTC day number of a time.
std::int64_t auto_run_day(std::int64_t utc_ms) noexcept;

// The table's grant in the handle's workspace, none without one. InvalidValue "table",
// "auto-run fields" (field_ids_json not an array of texts), "auto-run state"; StorageFailed for a
// column of the wrong type or out of range.
AutoRunResult<std::optional<AutoRunGrant>> load_auto_run_grant(const StoreHandle& handle,
                                                               std::string_view table_id);

// The rows the day still allows (a new UTC day starts from zero) and the grant's state set to
// active or paused_until_reset accordingly. Adds nothing to rows_today. StorageFailed without a
// grant and for a refused one (nothing changes).
AutoRunResult<AutoRunReservation> reserve_auto_run_rows(sqlite3* db, std::string_view table_id,
                                                        std::uint32_t requested,
                                                        std::uint32_t max_rows_per_day,
                                                        std::int64_t now);

// The column's oldest waiting event (grant events only when admitted) whose record has no event
// of any column in `upstream_field_ids_json` (a JSON array).
AutoRunResult<std::optional<AutoRunEvent>> next_auto_run_event(
    sqlite3* db, std::string_view table_id, std::string_view field_id, bool admit_grant_events,
    std::string_view upstream_field_ids_json);

// Refused with "dependency_cycle"; the rows changed.
AutoRunResult<std::int64_t> refuse_auto_run_grant(sqlite3* db, std::string_view table_id);

// Pending batches stopped, waiting events and those of stopped batches deleted, the grant's
// pending count 0. Dispatched batches and their events stay.
AutoRunResult<void> clear_auto_run_queue(sqlite3* db, std::string_view table_id,
                                         std::int64_t now);

// Field ids with an event or a batch of the source, each once, by id.
AutoRunResult<std::vector<std::string>> auto_run_source_fields(const StoreHandle& handle,
                                                               std::string_view table_id,
                                                               std::string_view source);

// pending -> dispatched with the run. InvalidValue "run", "auto-run batch" (missing or no longer
// pending).
AutoRunResult<void> mark_auto_run_batch_dispatched(const StoreHandle& handle,
                                                   std::string_view batch_id,
                                                   std::string_view run_id);

// One audit event of an auto-run change (ProviderCall, AutoRunChanged, Approved) with request id
// "autorun_" + a fresh random UUID's 32 hex digits, at `created_at_utc_ms`, the details as its
// metadata. The store's audit checks run first and their errors are returned.
AutoRunResult<void> record_auto_run_audit_event(sqlite3* db, std::string_view workspace_id,
                                                std::string_view actor_id,
                                                const std::vector<std::string>& object_ids,
                                                std::int64_t created_at_utc_ms,
                                                const platform::json::Value& details);

// What a grant is checked against later: the SHA-256 (hex) of the view's stored filter text and,
// per granted field, of its enrichment configuration's JSON form.
struct AutoRunConfigHashes {
    std::string view_filter_hash;
    std::map<std::string, std::string> field_config_hashes;
    friend bool operator==(const AutoRunConfigHashes&, const AutoRunConfigHashes&) = default;
};

// InvalidValue "auto-run view" (missing or of another table), "auto-run field" (missing or not
// an enrichment field).
AutoRunResult<AutoRunConfigHashes> auto_run_config_hashes(const StoreHandle& handle,
                                                          std::string_view table_id,
                                                          std::string_view view_id,
                                                          const std::vector<std::string>& field_ids);

// The JSON text `field_config_hashes_json` stores: an object ordered by field id.
std::string auto_run_field_hashes_json(const std::map<std::string, std::string>& hashes);

// Whether the grant's view filter or granted fields changed since the hashes were stored; true
// also when the view or a field is gone or no longer an enrichment field; false without a grant.
AutoRunResult<bool> auto_run_config_changed(const StoreHandle& handle, std::string_view table_id);

// What became of a dispatched (or undispatchable) batch.
namespace auto_run_outcome {
struct Accepted {};
struct Skipped {};
struct Stopped {};  // also clears the table's whole queue
struct Refused {
    std::string reason;  // 1 to 64 characters
};
struct ConfigurationChanged {};
struct Requeue {};  // back to pending with its events, to be retried under the same id
}  // namespace auto_run_outcome
using AutoRunBatchOutcome =
    std::variant<auto_run_outcome::Accepted, auto_run_outcome::Skipped, auto_run_outcome::Stopped,
                 auto_run_outcome::Refused, auto_run_outcome::ConfigurationChanged,
                 auto_run_outcome::Requeue>;

struct AutoRunBatchRef {
    std::string batch_id;
    std::string table_id;
};

// Records the outcome in one immediate transaction (and, for Stopped, clears the queue in a
// second one); true exactly for Requeue. The caller holds the store's lock. InvalidValue
// "auto-run batch" for a batch no longer pending or dispatched, "auto-run refusal", "table".
AutoRunResult<bool> record_auto_run_batch_outcome(const StoreHandle& handle,
                                                  const AutoRunBatchRef& batch,
                                                  const AutoRunBatchOutcome& outcome);

// The refusal code a run's error stands for; none when the failure passes (the batch is tried
// again later).
std::optional<std::string> auto_run_refusal_code(const model::StorageError& error);

}  // namespace zevadev::storage
