/*
 * Finds the commit that records a job's results and works out how a further batch changes its
 * summary and scope. The lookup takes the newest primary commit of the job; the merge only returns
 * new values and does not write them. Results are counted in tallies: one is made per result, and
 * tallies are folded together for as long as they share the same origin, after which the total is
 * just marked mixed. Flushing queued sync cells is a separate path, which loads a table's field
 * types when they are not cached and then writes that table's records.
 */
#include "zevadev/storage/vc/results_commits.hpp"

#include <algorithm>
#include <limits>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::storage {
namespace {

using detail::Statement;
using model::StorageError;

constexpr std::size_t kMaxFieldIds = 64;
constexpr std::size_t kMaxRecordSamples = 32;

// Tests for overflow before adding, because an unsigned sum would wrap to a small number. With b =
// 3 the limit for a is max - 3, so a = max - 1 gives max instead of 1.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Key and counts stay at their defaults, since neither could describe a set of results that
// disagree.
ResultTally mixed() {
    ResultTally t;
    t.state = ResultTally::State::mixed;
    return t;
}

// Two tallies may be added only when all five of these agree; counts and run_outcome play no part.
bool same_key(const ResultTally& a, const ResultTally& b) {
    return a.provider_id == b.provider_id && a.method_id == b.method_id &&
           a.field_id == b.field_id && a.operation == b.operation && a.job_id == b.job_id;
}

}  // namespace

// Success with an empty optional means that the job has no such commit; errors are kept for
// database failures. The second column tells whether the commit is a project head in the
// workspace. json_extract raises an error on malformed JSON, so the CASE turns a bad scope_json
// into NULL, which equals no job id, and one damaged commit does not fail the lookup. If several
// commits match, the highest append_seq wins.
std::expected<std::optional<JobResultsCommit>, StorageError> find_job_results_commit(
    const StoreHandle& store, std::string_view workspace_id, std::string_view job_id) {
    auto st = Statement::prepare(
        store.connection(),
        "SELECT m.commit_id, EXISTS(SELECT 1 FROM project_commit_heads AS h "
        "WHERE h.workspace_id = m.workspace_id AND h.head_commit_id = m.commit_id) "
        "FROM commit_list_metadata AS m JOIN commits AS c "
        "ON c.workspace_id = m.workspace_id AND c.id = m.commit_id "
        "WHERE m.workspace_id = ?1 AND m.durability_tier = 'primary' "
        "AND m.kind = 'provider_results_applied' "
        "AND (CASE WHEN json_valid(c.scope_json) THEN json_extract(c.scope_json, '$.job_id') "
        "END) = ?2 ORDER BY m.append_seq DESC LIMIT 1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, job_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<JobResultsCommit>{};
    return std::optional<JobResultsCommit>{JobResultsCommit{st->text(0), st->int64(1) != 0}};
}

// Leaves the stored row untouched, so the caller has to save the returned pair. The batch must
// carry a tally, and a missing commit or a summary or scope that does not parse is an error.
std::expected<std::pair<CommitSummary, CommitScope>, StorageError> merge_results_into_commit(
    const StoreHandle& store, std::string_view commit_id, const BatchResults& batch) {
    if (!batch.tally) return std::unexpected(StorageError::storage_failed());
    auto st = Statement::prepare(store.connection(),
                                 "SELECT summary_json, scope_json FROM commits WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, commit_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::storage_failed());
    auto summary = detail::parse_commit_summary_json(st->text(0));
    auto scope = detail::parse_commit_scope_json(st->text(1));
    if (!summary || !scope) return std::unexpected(StorageError::storage_failed());

    // Known ids are skipped before the limit is tested, so a full scope still accepts a batch that
    // names only known fields. With 63 stored ids, one new id brings the list to 64 and a second
    // new one fails the whole merge.
    for (const auto& id : batch.field_ids) {
        if (std::ranges::find(scope->field_ids, id) != scope->field_ids.end()) continue;
        if (scope->field_ids.size() == kMaxFieldIds)
            return std::unexpected(StorageError::invalid_value("commit scope"));
        scope->field_ids.push_back(id);
    }
    // Record ids are only a sample: once 32 are held, the rest are dropped without an error,
    // unlike field ids.
    for (const auto& id : batch.record_ids) {
        if (scope->record_sample_ids.size() == kMaxRecordSamples) break;
        if (std::ranges::find(scope->record_sample_ids, id) == scope->record_sample_ids.end())
            scope->record_sample_ids.push_back(id);
    }

    CommitSummary& s = *summary;
    s.rows_added = add_saturating(s.rows_added, batch.rows_added);
    s.rows_deleted = add_saturating(s.rows_deleted, batch.rows_deleted);
    s.cells_updated = add_saturating(s.cells_updated, batch.cells_updated);
    // Complete outcomes are taken as totals, so they replace the stored counts instead of adding
    // to them.
    if (batch.complete_outcomes) {
        s.outcomes_found = batch.outcomes_found;
        s.outcomes_empty = batch.outcomes_empty;
        s.outcomes_skipped = batch.outcomes_skipped;
        s.outcomes_needs_review = batch.outcomes_needs_review;
        s.outcomes_failed = batch.outcomes_failed;
    } else {
        std::uint64_t counted = 0;
        for (auto n : {s.outcomes_found, s.outcomes_empty, s.outcomes_skipped,
                       s.outcomes_needs_review, s.outcomes_failed}) {
            counted = add_saturating(counted, n);
        }
        // The tally is added only while the stored outcomes do not exceed cells_updated, which
        // already includes this batch. With 5 cells before and 2 now the limit is 7: stored
        // outcomes summing to 5 take the tally, while a sum of 9 stays as it is.
        if (counted <= s.cells_updated) {
            s.outcomes_found = add_saturating(s.outcomes_found, batch.tally->found);
            s.outcomes_empty = add_saturating(s.outcomes_empty, batch.tally->empty);
        }
    }
    // A tally without a run outcome keeps the stored one.
    if (batch.tally->run_outcome) s.run_outcome = batch.tally->run_outcome;
    return std::pair<CommitSummary, CommitScope>{std::move(*summary), std::move(*scope)};
}

// Only a primary commit matches, so demoting the same commit twice changes no row the second time
// and is reported as a failure. Once demoted, the commit is no longer returned by
// find_job_results_commit, which looks at primary commits alone.
std::expected<void, StorageError> demote_commit_to_machinery(const StoreHandle& store,
                                                             std::string_view workspace_id,
                                                             std::string_view commit_id) {
    auto st = Statement::prepare(store.connection(),
                                 "UPDATE commit_list_metadata SET durability_tier = 'machinery' "
                                 "WHERE workspace_id = ?1 AND commit_id = ?2 "
                                 "AND durability_tier = 'primary'");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, commit_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->run(); !ok) return ok;
    // sqlite3_changes reports on the latest completed write of this connection, so no other write
    // may come between the update and this check.
    if (sqlite3_changes(store.connection()) != 1)
        return std::unexpected(StorageError::storage_failed());
    return {};
}

// An unknown field, or one that is not an enrichment, gives nullopt, which merge_result_tally
// turns into mixed. Otherwise the field's provider and method become part of the key, and either
// found or empty is set to 1.
std::optional<ResultTally> tally_enrichment_result(std::string_view field_id, bool has_value,
                                                   const FieldTypesById& field_types,
                                                   const std::optional<std::string>& job_id,
                                                   std::string_view operation) {
    auto it = field_types.find(field_id);
    if (it == field_types.end()) return std::nullopt;
    const auto* config = it->second.if_enrichment();
    if (config == nullptr) return std::nullopt;
    ResultTally t;
    t.state = ResultTally::State::one;
    t.provider_id = config->provider_id;
    t.method_id = config->method_id;
    t.field_id = std::string(field_id);
    t.operation = std::string(operation);
    t.job_id = job_id;
    (has_value ? t.found : t.empty) = 1;
    return t;
}

// Mixed is final, and a missing next leads there too, even when nothing has been accumulated. A
// tally in state none is neutral, so a fold can start from one. With equal keys the counts add up:
// found 2, empty 1 followed by found 1 gives found 3, empty 1.
ResultTally merge_result_tally(ResultTally accumulated, const std::optional<ResultTally>& next) {
    using S = ResultTally::State;
    if (accumulated.state == S::mixed || !next || next->state == S::mixed) return mixed();
    if (next->state == S::none) return accumulated;
    if (accumulated.state == S::none) return *next;
    if (!same_key(accumulated, *next)) return mixed();
    accumulated.found = add_saturating(accumulated.found, next->found);
    accumulated.empty = add_saturating(accumulated.empty, next->empty);
    // The latest run outcome wins.
    if (next->run_outcome) accumulated.run_outcome = next->run_outcome;
    return accumulated;
}

// Includes fields that are not enrichments, as tally_enrichment_result tells them apart by their
// type. A blank table id is refused before the database is asked.
std::expected<FieldTypesById, StorageError> load_field_types_by_id(const StoreHandle& store,
                                                                  std::string_view table_id) {
    if (model::is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto fields = load_table_fields(store.connection(), table_id);
    if (!fields) return std::unexpected(fields.error());
    FieldTypesById types;
    for (auto& field : *fields) types.emplace(std::move(field.id), std::move(field.field_type));
    return types;
}

// Stops at the first error and does not undo the tables written before it; that is left to the
// caller.
std::expected<void, StorageError> write_pending_sync_cells(SyncApplyCells& apply,
                                                           const StoreHandle& store,
                                                           std::int64_t now_utc_ms) {
    // The queue is emptied before the first write, so it is empty after a failure too, and a
    // second call with the same apply does not repeat these records.
    auto pending = std::exchange(apply.pending, {});
    for (const auto& [table_id, records] : pending) {
        // Field types load once per table and stay in apply.field_types for later calls; an entry
        // already there is used without asking the database.
        auto cached = apply.field_types.find(table_id);
        if (cached == apply.field_types.end()) {
            auto types = load_field_types_by_id(store, table_id);
            if (!types) return std::unexpected(types.error());
            cached = apply.field_types.emplace(table_id, std::move(*types)).first;
        }
        FieldSet fields{table_id, {}};
        // The set takes in the table's whole cached field list, not just the fields that the
        // pending records mention.
        for (const auto& [field_id, type] : cached->second) fields.field_ids.insert(field_id);
        if (auto ok = write_record_cells(store.connection(), fields, table_id, records, now_utc_ms);
            !ok) {
            return ok;
        }
    }
    return {};
}

}  // namespace zevadev::storage
