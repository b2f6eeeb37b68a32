/*
 * Keeps the state of automatic enrichment runs in SQLite: one grant looked up per table, queued
 * events per record and field, and batches that claim those events. A batch starts as pending,
 * becomes dispatched with a run id, and ends as accepted, skipped, stopped or refused, or goes
 * back to pending. Several helpers take a raw connection and open no transaction, so callers that
 * need their writes to land together must hold one. Hashes of the view filter and field settings
 * show whether a grant's configuration has changed since they were stored.
 */
#include "zevadev/storage/enrichment/auto_run.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "auto_run_sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/platform/uuid.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::StorageError;
using namespace detail::auto_run;

namespace {

// Indexed by the numeric value of AutoRunStateKind in both directions, so the order must match the
// enum: "active" is 0 and "refused" is 6. These texts are also what the grant rows store, so
// changing one makes existing rows unreadable.
constexpr const char* kStateTexts[] = {"active",          "disabled",
                                       "expired",         "backlog_exceeded",
                                       "configuration_changed", "paused_until_reset",
                                       "refused"};

// A reason must be present exactly when the state is "refused". "active" with a reason and
// "refused" without one both yield nothing, so code that writes a grant's state must keep its
// refusal_reason in step.
std::optional<AutoRunState> auto_run_state_from(std::string_view text,
                                                std::optional<std::string> reason) {
    for (std::size_t i = 0; i < std::size(kStateTexts); ++i) {
        if (text != kStateTexts[i]) continue;
        const auto kind = static_cast<AutoRunStateKind>(i);
        if ((kind == AutoRunStateKind::refused) != reason.has_value()) return std::nullopt;
        return AutoRunState{kind, std::move(reason)};
    }
    return std::nullopt;
}

// Checks the stored type first, since SQLite would otherwise convert NULL or text to a number such
// as 0 without an error. The range test then rejects -1 or 4294967296, which the cast would wrap
// to another value.
AutoRunResult<std::uint32_t> u32_column(const Statement& st, int column) {
    if (sqlite3_column_type(st.get(), column) != SQLITE_INTEGER) return failed();
    const std::int64_t v = st.int64(column);
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return failed();
    return static_cast<std::uint32_t>(v);
}

// The type check keeps a NULL from being read as 0, which would pass for a real timestamp or
// generation.
AutoRunResult<std::int64_t> i64_column(const Statement& st, int column) {
    if (sqlite3_column_type(st.get(), column) != SQLITE_INTEGER) return failed();
    return st.int64(column);
}

// Requires text for the same reason: a NULL column is an error here, not an empty string. Columns
// that may be NULL are read with optional_text instead.
AutoRunResult<std::string> text_column(const Statement& st, int column) {
    if (sqlite3_column_type(st.get(), column) != SQLITE_TEXT) return failed();
    return st.text(column);
}

AutoRunResult<std::int64_t> utc_now() {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    return *now;
}

}  // namespace

// The kind indexes the table directly, so it must be one of the listed enumerators.
std::string_view auto_run_state_text(AutoRunStateKind kind) noexcept {
    return kStateTexts[static_cast<std::size_t>(kind)];
}

// Rounds with floor_day, and the result is what reservation_day stores. Comparing two such values
// tells whether rows_today still belongs to the current UTC day.
std::int64_t auto_run_day(std::int64_t utc_ms) noexcept { return model::floor_day(utc_ms); }

// Reads the grant of a table within the handle's workspace. No matching row is a normal result and
// gives an empty optional, while a column of the wrong type or an unknown state is an error, so
// callers don't act on a half-read grant.
AutoRunResult<std::optional<AutoRunGrant>> load_auto_run_grant(const StoreHandle& handle,
                                                               std::string_view table_id) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    auto st = prepare_bound(handle.connection(),
                            "SELECT grant_id, generation, view_id, field_ids_json, "
                            "max_rows_per_batch, max_credits_per_batch, max_rows_per_day, "
                            "max_credits_per_day, expires_at_utc_ms, state, refusal_reason, "
                            "pending_event_count, rows_today, enabled_by, enabled_at_utc_ms FROM "
                            "table_auto_run_grants WHERE table_id = ?1 AND workspace_id = ?2",
                            table_id, std::string_view(handle.workspace_id()));
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return failed();
    if (!*row) return std::optional<AutoRunGrant>{};
    AutoRunGrant g;
    auto grant_id = text_column(*st, 0);
    auto generation = i64_column(*st, 1);
    auto view_id = text_column(*st, 2);
    auto fields = text_column(*st, 3);
    auto rows_batch = u32_column(*st, 4);
    auto credits_batch = u32_column(*st, 5);
    auto rows_day = u32_column(*st, 6);
    auto credits_day = u32_column(*st, 7);
    auto expires = i64_column(*st, 8);
    auto state = text_column(*st, 9);
    auto pending = u32_column(*st, 11);
    auto rows_today = u32_column(*st, 12);
    auto enabled_by = text_column(*st, 13);
    auto enabled_at = i64_column(*st, 14);
    // Tests the required columns together before any is dereferenced. Column 10, the refusal
    // reason, is absent here because NULL is its normal value for a grant that isn't refused.
    if (!grant_id || !generation || !view_id || !fields || !rows_batch || !credits_batch ||
        !rows_day || !credits_day || !expires || !state || !pending || !rows_today ||
        !enabled_by || !enabled_at) {
        return failed();
    }
    auto field_ids = detail::parse_string_array_json(*fields);
    if (!field_ids) return invalid("auto-run fields");
    auto parsed_state = auto_run_state_from(*state, st->optional_text(10));
    if (!parsed_state) return invalid("auto-run state");
    g.grant_id = std::move(*grant_id);
    g.generation = *generation;
    g.view_id = std::move(*view_id);
    g.field_ids = std::move(*field_ids);
    g.max_rows_per_batch = *rows_batch;
    g.max_credits_per_batch = *credits_batch;
    g.max_rows_per_day = *rows_day;
    g.max_credits_per_day = *credits_day;
    g.expires_at_utc_ms = *expires;
    g.state = std::move(*parsed_state);
    g.pending_event_count = *pending;
    g.rows_today = *rows_today;
    g.enabled_by = std::move(*enabled_by);
    g.enabled_at_utc_ms = *enabled_at;
    return std::optional<AutoRunGrant>(std::move(g));
}

// Works out how many grant rows may still run today and stores the day and state that follow. With
// a cap of 100, 70 rows used today and 50 requested, 30 remain, so 30 are allowed. Those rows are
// not added to rows_today here; store_batch adds the number it really takes. Call both in one
// transaction, so that no other writer uses the same allowance in between.
AutoRunResult<AutoRunReservation> reserve_auto_run_rows(sqlite3* db, std::string_view table_id,
                                                        std::uint32_t requested,
                                                        std::uint32_t max_rows_per_day,
                                                        std::int64_t now) {
    auto st = prepare_bound(db,
                            "SELECT rows_today, reservation_day FROM table_auto_run_grants WHERE "
                            "table_id = ?1",
                            table_id);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row || !*row) return failed();
    const std::int64_t day = auto_run_day(now);
    // A count from another day is dropped: 70 rows used yesterday count as 0 today.
    const std::int64_t used = st->int64(1) == day ? st->int64(0) : 0;
    // Ends the read before the same table is updated through a second statement.
    st->reset();
    // Computed in 64 bits because it can be negative: a cap lowered to 50 after 70 rows gives -20,
    // which must mean nothing left and not wrap to a huge allowance.
    const std::int64_t remaining = static_cast<std::int64_t>(max_rows_per_day) - used;
    auto write = prepare_bound(db,
                               "UPDATE table_auto_run_grants SET rows_today = ?2, reservation_day "
                               "= ?3, state = ?4 WHERE table_id = ?1",
                               table_id);
    if (!write) return std::unexpected(write.error());
    // Writes one of two states over whatever was there, which is also how a paused grant becomes
    // active again on a new day. Callers must therefore pass only tables whose grant is active or
    // paused, or a disabled or refused one would be revived.
    if (!write->bind_int64(2, used) || !write->bind_int64(3, day) ||
        !write->bind_text(4, remaining > 0 ? "active" : "paused_until_reset")) {
        return failed();
    }
    if (auto ok = run(*write); !ok) return std::unexpected(ok.error());
    // Comes after the update, so the pause is recorded even though no rows are granted.
    if (remaining <= 0) return AutoRunReservation{false, 0};
    const auto rows = std::min<std::int64_t>(requested, remaining);
    return AutoRunReservation{true, static_cast<std::uint32_t>(rows)};
}

// Picks the oldest event of one field that no batch has claimed, with the record id breaking ties.
// An event is held back while the same record has any event in an upstream field, claimed or not.
// If B depends on A and record r1 is queued for both, r1 waits in B until A's event is deleted,
// which happens when A's batch gets a final outcome. With admit_grant_events false, events from
// other sources can still be chosen.
AutoRunResult<std::optional<AutoRunEvent>> next_auto_run_event(
    sqlite3* db, std::string_view table_id, std::string_view field_id, bool admit_grant_events,
    std::string_view upstream_field_ids_json) {
    auto st = prepare_bound(db,
                            "SELECT e.created_at_utc_ms, e.record_id, e.source FROM "
                            "table_auto_run_events e WHERE e.table_id = ?1 AND e.field_id = ?2 "
                            "AND e.batch_id IS NULL AND (?3 OR e.source <> 'grant') AND NOT "
                            "EXISTS (SELECT 1 FROM json_each(?4) j WHERE EXISTS (SELECT 1 FROM "
                            "table_auto_run_events u WHERE u.table_id = e.table_id AND "
                            "u.field_id = j.value AND u.record_id = e.record_id)) ORDER BY "
                            "e.created_at_utc_ms, e.record_id LIMIT 1",
                            table_id, field_id);
    if (!st) return std::unexpected(st.error());
    if (!st->bind_int64(3, admit_grant_events ? 1 : 0) || !st->bind_text(4, upstream_field_ids_json))
        return failed();
    auto row = st->step();
    if (!row) return failed();
    if (!*row) return std::optional<AutoRunEvent>{};
    return std::optional<AutoRunEvent>(AutoRunEvent{st->int64(0), st->text(1), st->text(2)});
}

// Marks the grant refused and sets the reason with it, as auto_run_state_from requires. Returns
// the number of rows changed, so 0 means that the table has no grant.
AutoRunResult<std::int64_t> refuse_auto_run_grant(sqlite3* db, std::string_view table_id) {
    auto st = prepare_bound(db,
                            "UPDATE table_auto_run_grants SET state = 'refused', refusal_reason = "
                            "'dependency_cycle' WHERE table_id = ?1",
                            table_id);
    if (!st) return std::unexpected(st.error());
    if (auto ok = run(*st); !ok) return std::unexpected(ok.error());
    return sqlite3_changes(db);
}

// Empties the queue of a table apart from work already handed out: dispatched batches and their
// events stay, so their outcome can still be recorded. It issues three statements without a
// transaction of its own, so the caller must hold one to keep batches, events and count in
// agreement.
AutoRunResult<void> clear_auto_run_queue(sqlite3* db, std::string_view table_id,
                                         std::int64_t now) {
    auto stop = prepare_bound(db,
                              "UPDATE table_auto_run_batches SET state = 'stopped', "
                              "updated_at_utc_ms = ?2 WHERE table_id = ?1 AND state = 'pending'",
                              table_id);
    if (!stop) return std::unexpected(stop.error());
    if (!stop->bind_int64(2, now)) return failed();
    if (auto ok = run(*stop); !ok) return ok;
    // Must follow the update above, because it finds the events of the batches just stopped by
    // their 'stopped' state. Run first, it would leave those events behind, and they would go on
    // blocking downstream fields.
    auto drop = prepare_bound(db,
                              "DELETE FROM table_auto_run_events WHERE table_id = ?1 AND (batch_id "
                              "IS NULL OR batch_id IN (SELECT batch_id FROM table_auto_run_batches "
                              "WHERE table_id = ?1 AND state = 'stopped'))",
                              table_id);
    if (!drop) return std::unexpected(drop.error());
    if (auto ok = run(*drop); !ok) return ok;
    auto count = prepare_bound(db,
                               "UPDATE table_auto_run_grants SET pending_event_count = 0 WHERE "
                               "table_id = ?1",
                               table_id);
    if (!count) return std::unexpected(count.error());
    return run(*count);
}

// Lists the fields that a source has touched, sorted and without duplicates. Batches are searched
// as well as events because a batch's events are deleted once it has a final outcome, while its
// own row remains.
AutoRunResult<std::vector<std::string>> auto_run_source_fields(const StoreHandle& handle,
                                                               std::string_view table_id,
                                                               std::string_view source) {
    auto st = prepare_bound(handle.connection(),
                            "SELECT field_id FROM table_auto_run_events WHERE table_id = ?1 AND "
                            "source = ?2 UNION SELECT field_id FROM table_auto_run_batches WHERE "
                            "table_id = ?1 AND source = ?2 ORDER BY field_id",
                            table_id, source);
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> out;
    for (;;) {
        auto row = st->step();
        if (!row) return failed();
        if (!*row) break;
        out.push_back(st->text(0));
    }
    return out;
}

// Ties a pending batch to the run that carries it out. The state test and the change sit in one
// UPDATE, so two callers can't both dispatch the same batch.
AutoRunResult<void> mark_auto_run_batch_dispatched(const StoreHandle& handle,
                                                   std::string_view batch_id,
                                                   std::string_view run_id) {
    if (!model::is_valid_identifier(run_id)) return invalid("run");
    auto now = utc_now();
    if (!now) return std::unexpected(now.error());
    sqlite3* db = handle.connection();
    auto st = prepare_bound(db,
                            "UPDATE table_auto_run_batches SET state = 'dispatched', run_id = ?2, "
                            "updated_at_utc_ms = ?3 WHERE batch_id = ?1 AND state = 'pending'",
                            batch_id, run_id);
    if (!st) return std::unexpected(st.error());
    if (!st->bind_int64(3, *now)) return failed();
    if (auto ok = run(*st); !ok) return ok;
    // No changed row means that the batch is unknown or no longer pending, and the caller must not
    // take the run as recorded for it.
    if (sqlite3_changes(db) != 1) return invalid("auto-run batch");
    return {};
}

// Settles an open batch or puts it back in the queue, and returns true just for a requeue. The
// batch, its events and the grant change in one transaction, so a reader doesn't see a settled
// batch whose events still block other fields.
AutoRunResult<bool> record_auto_run_batch_outcome(const StoreHandle& handle,
                                                  const AutoRunBatchRef& batch,
                                                  const AutoRunBatchOutcome& outcome) {
    namespace o = auto_run_outcome;
    sqlite3* db = handle.connection();
    auto now = utc_now();
    if (!now) return std::unexpected(now.error());
    const bool requeue = std::holds_alternative<o::Requeue>(outcome);
    {
        auto tx = Transaction::begin(db);
        if (!tx) return std::unexpected(tx.error());
        // Only an open batch can take an outcome, so a second report for a settled batch ends in
        // an error and changes nothing. Table and generation come from the stored row, not from
        // the caller's reference, and steer the event and grant updates below.
        auto open = prepare_bound(db,
                                  "SELECT table_id, generation FROM table_auto_run_batches WHERE "
                                  "batch_id = ?1 AND state IN ('pending', 'dispatched')",
                                  std::string_view(batch.batch_id));
        if (!open) return std::unexpected(open.error());
        auto row = open->step();
        if (!row) return failed();
        if (!*row) return invalid("auto-run batch");
        const std::string table_id = open->text(0);
        const std::int64_t generation = open->int64(1);
        open->reset();
        // Checked before the first write. A reason of 1 to 64 bytes passes; an empty one would
        // leave a refusal without an explanation.
        if (const auto* refused = std::get_if<o::Refused>(&outcome);
            refused && (refused->reason.empty() || refused->reason.size() > 64)) {
            return invalid("auto-run refusal");
        }
        if (requeue) {
            // The events keep their batch_id, so the same batch with the same records is offered
            // again and no new batch can claim them. Clearing run_id cuts the tie to the earlier
            // run.
            auto back = prepare_bound(db,
                                      "UPDATE table_auto_run_batches SET state = 'pending', run_id "
                                      "= NULL, updated_at_utc_ms = ?2 WHERE batch_id = ?1",
                                      std::string_view(batch.batch_id));
            if (!back) return std::unexpected(back.error());
            if (!back->bind_int64(2, *now)) return failed();
            if (auto ok = run(*back); !ok) return std::unexpected(ok.error());
        } else {
            // Stands for any outcome that none of the tests below recognises, so a new outcome
            // type needs its own branch or it is stored as accepted.
            std::string_view state = "accepted";
            std::optional<std::string> reason;
            std::optional<std::pair<std::string_view, std::optional<std::string>>> grant;
            if (std::holds_alternative<o::Skipped>(outcome)) state = "skipped";
            if (std::holds_alternative<o::Stopped>(outcome)) state = "stopped";
            if (const auto* refused = std::get_if<o::Refused>(&outcome)) {
                state = "refused";
                reason = refused->reason;
                grant.emplace("refused", refused->reason);
            }
            // The batch is stored as refused with a reason, but the grant gets its own state and a
            // NULL reason, since auto_run_state_from rejects a reason on any state other than
            // refused.
            if (std::holds_alternative<o::ConfigurationChanged>(outcome)) {
                state = "refused";
                reason = "configuration_changed";
                grant.emplace("configuration_changed", std::nullopt);
            }
            auto set = prepare_bound(db,
                                     "UPDATE table_auto_run_batches SET state = ?2, refusal_reason "
                                     "= ?3, updated_at_utc_ms = ?4 WHERE batch_id = ?1",
                                     std::string_view(batch.batch_id), state);
            if (!set) return std::unexpected(set.error());
            if (!set->bind_optional_text(3, reason) || !set->bind_int64(4, *now)) return failed();
            if (auto ok = run(*set); !ok) return std::unexpected(ok.error());
            // Removing the events is what releases downstream fields for these records, and it
            // applies to skipped and refused batches too.
            auto drop = prepare_bound(db,
                                      "DELETE FROM table_auto_run_events WHERE table_id = ?1 AND "
                                      "batch_id = ?2",
                                      std::string_view(table_id), std::string_view(batch.batch_id));
            if (!drop) return std::unexpected(drop.error());
            if (auto ok = run(*drop); !ok) return std::unexpected(ok.error());
            if (grant) {
                // Touches the grant only if it is still the one the batch was formed under and
                // still running. A late refusal from generation 3 leaves a grant at generation 4
                // alone, and a disabled grant stays disabled. Matching no row is not an error.
                auto mark = prepare_bound(db,
                                          "UPDATE table_auto_run_grants SET state = ?3, "
                                          "refusal_reason = ?4 WHERE table_id = ?1 AND generation "
                                          "= ?2 AND state IN ('active', 'paused_until_reset')",
                                          std::string_view(table_id));
                if (!mark) return std::unexpected(mark.error());
                if (!mark->bind_int64(2, generation) || !mark->bind_text(3, grant->first) ||
                    !mark->bind_optional_text(4, grant->second)) {
                    return failed();
                }
                if (auto ok = run(*mark); !ok) return std::unexpected(ok.error());
            }
        }
        if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    }
    // Stopping one batch also clears the rest of the table's queue. This is a second transaction:
    // the batch is already committed as stopped, so an error from here on doesn't undo that.
    if (std::holds_alternative<o::Stopped>(outcome)) {
        if (!model::is_valid_identifier(batch.table_id)) return invalid("table");
        auto later = utc_now();
        if (!later) return std::unexpected(later.error());
        auto tx = Transaction::begin(db);
        if (!tx) return std::unexpected(tx.error());
        if (auto ok = clear_auto_run_queue(db, batch.table_id, *later); !ok)
            return std::unexpected(ok.error());
        if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    }
    return requeue;
}

// Appends an approved provider-call entry to the audit log over the given connection, so it joins
// a transaction the caller has open there. The details are stored as they are in the field for
// redacted metadata, so the caller must leave out anything sensitive.
AutoRunResult<void> record_auto_run_audit_event(sqlite3* db, std::string_view workspace_id,
                                                std::string_view actor_id,
                                                const std::vector<std::string>& object_ids,
                                                std::int64_t created_at_utc_ms,
                                                const json::Value& details) {
    // Dropping the four dashes of a UUID leaves 32 hex digits, so the id has 40 characters in all.
    std::string request_id = "autorun_";
    for (char c : platform::new_uuid_v4())
        if (c != '-') request_id += c;
    AuditEvent event;
    event.actor_id = std::string(actor_id);
    event.workspace_id = std::string(workspace_id);
    event.capability = AuditCapability::ProviderCall;
    event.action = AuditAction::AutoRunChanged;
    event.decision = AuditDecision::Approved;
    event.object_ids = object_ids;
    event.request_id = std::move(request_id);
    event.created_at_utc_ms = created_at_utc_ms;
    event.redacted_metadata_json = json::to_compact(details);
    return append_audit_event(db, event);
}

namespace {

std::string sha256_hex(std::string_view text) {
    auto digest = platform::sha256(platform::as_bytes(text));
    return platform::to_hex(platform::ByteView(digest.data(), digest.size()));
}

}  // namespace

// Computes the current fingerprints of a grant's view and fields. The view must belong to the
// table and each field must be an enrichment; otherwise the call fails, which
// auto_run_config_changed relies on to notice deleted or converted fields.
AutoRunResult<AutoRunConfigHashes> auto_run_config_hashes(const StoreHandle& handle,
                                                          std::string_view table_id,
                                                          std::string_view view_id,
                                                          const std::vector<std::string>& field_ids) {
    sqlite3* db = handle.connection();
    if (view_id.empty()) return invalid("auto-run view");
    auto view = load_view_by_id(db, view_id);
    if (!view) return std::unexpected(view.error());
    if (!*view || (*view)->table_id != table_id) return invalid("auto-run view");
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    AutoRunConfigHashes out;
    for (const auto& id : field_ids) {
        auto it = std::ranges::find(*fields, id, &model::Field::id);
        if (it == fields->end()) return invalid("auto-run field");
        const auto* config = it->field_type.if_enrichment();
        if (!config) return invalid("auto-run field");
        out.field_config_hashes[id] = field_config_hash(*config);
    }
    // Hashes the filter text as stored, so a filter that means the same but is written differently
    // counts as changed.
    out.view_filter_hash = sha256_hex((*view)->filter_json);
    return out;
}

// The map is walked in key order, so equal hashes give identical text whatever order the field ids
// came in. auto_run_config_changed compares that text directly.
std::string auto_run_field_hashes_json(const std::map<std::string, std::string>& hashes) {
    json::Value object = json::Value::object();
    for (const auto& [id, hash] : hashes) object.append(id, json::Value::string(hash));
    return json::to_compact(object);
}

// Compares the fingerprints stored with the grant to freshly computed ones. A table without a
// grant has nothing to compare and counts as unchanged.
AutoRunResult<bool> auto_run_config_changed(const StoreHandle& handle, std::string_view table_id) {
    auto grant = load_auto_run_grant(handle, table_id);
    if (!grant) return std::unexpected(grant.error());
    if (!*grant) return false;
    auto st = prepare_bound(handle.connection(),
                            "SELECT view_filter_hash, field_config_hashes_json FROM "
                            "table_auto_run_grants WHERE table_id = ?1 AND workspace_id = ?2",
                            table_id, std::string_view(handle.workspace_id()));
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row || !*row) return failed();
    auto stored_view = text_column(*st, 0);
    auto stored_fields = text_column(*st, 1);
    if (!stored_view || !stored_fields) return failed();
    auto now = auto_run_config_hashes(handle, table_id, (*grant)->view_id, (*grant)->field_ids);
    // Any failure to compute the hashes counts as a change, for instance when the view or a field
    // is gone. The grant is then not taken as still matching what was approved.
    if (!now) return true;
    return *stored_view != now->view_filter_hash ||
           *stored_fields != auto_run_field_hashes_json(now->field_config_hashes);
}

// Maps an error to a short refusal code, or to nothing if it is not to be treated as a refusal.
// Labels are compared as exact text, so rewording one where the error is raised turns its code
// into the general "run_refused".
std::optional<std::string> auto_run_refusal_code(const StorageError& error) {
    using Kind = model::StorageErrorKind;
    switch (error.kind()) {
    case Kind::InvalidValue: {
        const std::string_view label = error.label();
        if (label == "not allowed") return "not_allowed";
        if (label == "approval required") return "approval_required";
        // A run that is already active is a passing condition, so it yields no code, like the
        // storage and transport errors below.
        if (label == "run already active" || label == "upstream run active") return std::nullopt;
        if (label == "provider credential") return "no_key";
        if (label == "provider cloud only" || label == "provider coming soon")
            return "cloud_only_provider";
        if (label == "provider_http_cloud_mode_no_local_egress") return "cloud_workspace";
        return "run_refused";
    }
    case Kind::StorageFailed:
    case Kind::ProviderTransport:
    case Kind::IntegrationParameterMismatch:
    case Kind::IntegrationSpendCapExceeded: return std::nullopt;
    case Kind::AuthorizationRevoked: return "cloud_workspace";
    case Kind::CloudOnlyCredential: return "no_key";
    case Kind::UpstreamNotRun: return "upstream_not_run";
    // A new error kind lands here and counts as a refusal. Give it a case of its own above if it
    // should not.
    default: return "run_refused";
    }
}

}  // namespace zevadev::storage
