/*
 * Keeps cloud enrichment work in the storage_metadata table as JSON, one row per approved intent
 * and one per active run, told apart by key prefix. An intent is keyed by its own id and a run by
 * its source commit id; the run's intent_id ties the two together. Recording an intent also writes
 * an audit event in the same transaction, and the clear calls delete run and intent as a pair.
 * Rows are parsed and validated again on each read, so one bad row fails a whole listing. The last
 * functions check and read run groups, which are not stored here.
 */
#include "zevadev/storage/cloud_enrichment_metadata.hpp"

#include <algorithm>
#include <set>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/transaction.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::is_long_id;
using detail::Statement;
using model::StorageError;

namespace {

constexpr std::string_view prepared_prefix = "prepared_cloud_enrichment:";
constexpr std::string_view active_prefix = "active_cloud_enrichment:";
// Also limits prepared intents. The list functions accept 64 rows and fail on the 65th, while the
// write paths refuse earlier so that the lists stay readable.
constexpr std::size_t max_active_runs = 64;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Blankness is judged on the trimmed label but length on the label as given, so surrounding spaces
// use up part of the 200 code points.
bool label_ok(std::string_view label) {
    return !model::trim_white_space(label).empty() && model::count_code_points(label) <= 200;
}

// An object whose members are all distinct and all among `keys`, each present.
std::optional<json::Value> strict_object(std::string_view text, std::size_t key_count) {
    auto doc = json::parse_document(text);
    if (!doc || !doc->duplicate_keys.empty() || !doc->value.is_object()) return std::nullopt;
    // This is a lower bound: a run needs 9 members and may carry pending_record_ids as a tenth.
    // Callers look up each name themselves.
    if (doc->value.size() < key_count) return std::nullopt;
    return std::move(doc->value);
}

// Null stands for both a missing member and one of another type. The pointer borrows from the JSON
// value and is valid only as long as that value is.
const std::string* string_member(const json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

// The three optionals are filled whenever load_commit_facts returns facts, which is why its caller
// dereferences them without a test.
struct CommitFacts {
    std::string actor_id;
    bool from_cloud_worker = false;
    std::optional<detail::CommitKind> kind;
    std::optional<detail::CommitScope> scope;
    std::optional<detail::CommitSummary> summary;
};

// An unknown commit id gives an empty optional, not an error. Unreadable kind, scope or summary
// JSON is a storage failure, whereas an unreadable source just leaves from_cloud_worker false.
std::expected<std::optional<CommitFacts>, StorageError> load_commit_facts(sqlite3* db,
                                                                          std::string_view id) {
    auto stmt = Statement::prepare(
        db,
        "SELECT actor_id, source_json, kind_json, scope_json, summary_json FROM commits "
        "WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, id); !ok) return std::unexpected(ok.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<CommitFacts>();
    CommitFacts facts;
    facts.actor_id = stmt->text(0);
    auto source = json::parse(stmt->text(1));
    facts.from_cloud_worker =
        source && source->is_string() && source->as_string() == "cloud_worker";
    facts.kind = detail::parse_commit_kind_json(stmt->text(2));
    facts.scope = detail::parse_commit_scope_json(stmt->text(3));
    facts.summary = detail::parse_commit_summary_json(stmt->text(4));
    if (!facts.kind || !facts.scope || !facts.summary) {
        return std::unexpected(StorageError::storage_failed());
    }
    return std::optional<CommitFacts>(std::move(facts));
}

// Deletes both rows in one statement, the run by its commit id and the intent by its own id. A key
// that is not there is no error. Callers hold the transaction and commit it.
std::expected<void, StorageError> delete_run_and_intent(sqlite3* db, const std::string& commit_id,
                                                        std::string_view intent_id) {
    auto stmt = Statement::prepare(db, "DELETE FROM storage_metadata WHERE key IN (?1, ?2)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, std::string(active_prefix) + commit_id); !ok) return ok;
    if (auto ok = stmt->bind_text(2, std::string(prepared_prefix) + std::string(intent_id)); !ok) {
        return ok;
    }
    return stmt->run();
}

// Returns a pointer into the caller's vector, so that vector must outlive it unchanged. Several
// runs may share an intent; the first in list order wins.
const ActiveCloudEnrichmentRun* first_run_of(const std::vector<ActiveCloudEnrichmentRun>& runs,
                                             std::string_view intent_id) {
    auto found = find_run_by_intent(runs, intent_id);
    return found.empty() ? nullptr : found.front();
}

}  // namespace

// Checks a run on its own, without looking at the store. Each malformed id is reported under its
// own label, while the remaining rules share a general one.
std::expected<void, StorageError> validate_active_cloud_enrichment_run(
    const ActiveCloudEnrichmentRun& run) {
    if (!is_long_id(run.intent_id)) return invalid("intent");
    if (!is_long_id(run.cloud_job_id)) return invalid("job");
    if (!is_long_id(run.source_commit_id)) return invalid("commit");
    if (!is_long_id(run.table_id)) return invalid("table");
    if (!is_long_id(run.field_id)) return invalid("field");
    if (run.source_commit_id.rfind("pjc_", 0) != 0 || run.total < 1 || run.completed > run.total ||
        !label_ok(run.label)) {
        return invalid("active cloud enrichment run");
    }
    if (run.pending_record_ids) {
        const auto& ids = *run.pending_record_ids;
        // Pending records cannot outnumber the unfinished ones: with total 10 and completed 7,
        // three ids pass and four fail. The subtraction cannot wrap because completed was held to
        // at most total above.
        if (ids.size() > 10000 || ids.size() > run.total - run.completed) {
            return invalid("active cloud enrichment scope");
        }
        // The set borrows views of the ids, which stay in place during the loop. An empty list
        // passes and is distinct from having no list at all.
        std::set<std::string_view> seen;
        for (const auto& id : ids) {
            if (!is_long_id(id)) return invalid("record");
            if (!seen.insert(id).second) return invalid("active cloud enrichment scope");
        }
    }
    return {};
}

std::string active_cloud_enrichment_run_json(const ActiveCloudEnrichmentRun& run) {
    auto v = json::Value::object();
    v.append("intent_id", json::Value::string(run.intent_id));
    v.append("cloud_job_id", json::Value::string(run.cloud_job_id));
    v.append("source_commit_id", json::Value::string(run.source_commit_id));
    v.append("table_id", json::Value::string(run.table_id));
    v.append("field_id", json::Value::string(run.field_id));
    if (run.pending_record_ids) {
        auto list = json::Value::array();
        for (const auto& id : *run.pending_record_ids) list.push_back(json::Value::string(id));
        v.append("pending_record_ids", std::move(list));
    } else {
        // The missing list is written as an explicit null, which the parser turns back into an
        // empty optional; an empty array comes back as an empty list.
        v.append("pending_record_ids", json::Value::null());
    }
    v.append("label", json::Value::string(run.label));
    v.append("completed", json::Value::from_u64(run.completed));
    v.append("total", json::Value::from_u64(run.total));
    v.append("updated_at_ms", json::Value::from_u64(run.updated_at_ms));
    return json::to_compact(v);
}

// Checks shape and number ranges only. Id formats, counts and duplicates are left to
// validate_active_cloud_enrichment_run, which the listing calls right after.
std::optional<ActiveCloudEnrichmentRun> parse_active_cloud_enrichment_run(std::string_view text) {
    // Nine is the six texts below plus three numbers; pending_record_ids is the one member that
    // may be absent.
    auto v = strict_object(text, 9);
    if (!v) return std::nullopt;
    ActiveCloudEnrichmentRun run;
    std::pair<const char*, std::string*> texts[] = {{"intent_id", &run.intent_id},
                                                    {"cloud_job_id", &run.cloud_job_id},
                                                    {"source_commit_id", &run.source_commit_id},
                                                    {"table_id", &run.table_id},
                                                    {"field_id", &run.field_id},
                                                    {"label", &run.label}};
    for (auto& [key, out] : texts) {
        const auto* s = string_member(*v, key);
        if (s == nullptr) return std::nullopt;
        *out = *s;
    }
    // Missing, non-numeric, negative or too large values all give an empty result. The 32-bit
    // limit keeps the casts below from truncating: 4294967295 is accepted and 4294967296 rejects
    // the whole run.
    auto u = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
        const auto* m = v->find(key);
        auto n = m != nullptr && m->is_number() ? m->as_u64() : std::nullopt;
        if (!n || *n > max) return std::nullopt;
        return n;
    };
    auto completed = u("completed", UINT32_MAX), total = u("total", UINT32_MAX),
         updated = u("updated_at_ms", UINT64_MAX);
    if (!completed || !total || !updated) return std::nullopt;
    run.completed = static_cast<std::uint32_t>(*completed);
    run.total = static_cast<std::uint32_t>(*total);
    run.updated_at_ms = *updated;
    const auto* pending = v->find("pending_record_ids");
    // Absent and null both mean no list. One item that is not a string rejects the run instead of
    // being skipped.
    if (pending != nullptr && !pending->is_null()) {
        if (!pending->is_array()) return std::nullopt;
        std::vector<std::string> ids;
        for (const auto& item : pending->items()) {
            if (!item.is_string()) return std::nullopt;
            ids.push_back(item.as_string());
        }
        run.pending_record_ids = std::move(ids);
    }
    return run;
}

// Reads back what prepared_cloud_enrichment_json writes. All seven members are required, and the
// content still has to pass validate_prepared_cloud_enrichment_intent.
std::optional<PreparedCloudEnrichmentIntent> parse_prepared_cloud_enrichment(
    std::string_view text) {
    auto v = strict_object(text, 7);
    if (!v) return std::nullopt;
    PreparedCloudEnrichmentIntent intent;
    std::pair<const char*, std::string*> texts[] = {{"intent_id", &intent.intent_id},
                                                    {"table_id", &intent.table_id},
                                                    {"field_id", &intent.field_id},
                                                    {"label", &intent.label}};
    for (auto& [key, out] : texts) {
        const auto* s = string_member(*v, key);
        if (s == nullptr) return std::nullopt;
        *out = *s;
    }
    // The body is written as its bytes (integers 0 to 255); a text is read as it stands.
    const auto* body = v->find("serialized_body");
    if (body == nullptr) return std::nullopt;
    if (body->is_string()) {
        intent.serialized_body = body->as_string();
    } else if (body->is_array()) {
        for (const auto& byte : body->items()) {
            auto n = byte.is_number() ? byte.as_u64() : std::nullopt;
            if (!n || *n > 255) return std::nullopt;
            // Values up to 255 go through unsigned char so that each restores the same byte,
            // including those above 127: the array 195, 169 becomes two bytes, not two code
            // points.
            intent.serialized_body.push_back(static_cast<char>(static_cast<unsigned char>(*n)));
        }
    } else {
        return std::nullopt;
    }
    const auto* scope = v->find("scope");
    if (scope == nullptr) return std::nullopt;
    auto parsed_scope = native_cloud_scope_from_json(*scope);
    if (!parsed_scope) return std::nullopt;
    intent.scope = *parsed_scope;
    const auto* approved = v->find("approved_at_ms");
    auto n = approved != nullptr && approved->is_number() ? approved->as_i64() : std::nullopt;
    if (!n) return std::nullopt;
    intent.approved_at_ms = *n;
    return intent;
}

// Runs come back in key order, which is source commit id order for rows written by
// put_active_cloud_enrichment_run. A row that does not parse or validate fails the call, so
// callers do not work from a partial list.
std::expected<std::vector<ActiveCloudEnrichmentRun>, StorageError>
list_active_cloud_enrichment_runs(const StoreHandle& store) {
    auto stmt = Statement::prepare(
        store.connection(),
        "SELECT value FROM storage_metadata WHERE key LIKE 'active_cloud_enrichment:' || '%' "
        "ORDER BY key");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<ActiveCloudEnrichmentRun> runs;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto run = parse_active_cloud_enrichment_run(stmt->text(0));
        if (!run) return std::unexpected(StorageError::storage_failed());
        if (auto ok = validate_active_cloud_enrichment_run(*run); !ok) {
            return std::unexpected(ok.error());
        }
        runs.push_back(std::move(*run));
        if (runs.size() > max_active_runs) return invalid("active cloud enrichment runs");
    }
    return runs;
}

std::string prepared_cloud_enrichment_json(const PreparedCloudEnrichmentIntent& intent) {
    auto v = json::Value::object();
    v.append("scope", native_cloud_scope_value(intent.scope));
    v.append("intent_id", json::Value::string(intent.intent_id));
    v.append("table_id", json::Value::string(intent.table_id));
    v.append("field_id", json::Value::string(intent.field_id));
    v.append("label", json::Value::string(intent.label));
    auto bytes = json::Value::array();
    // The cast prevents sign extension where char is signed: byte 0xC3 is written as 195, while a
    // direct conversion would yield a huge number that the parser rejects.
    for (char c : intent.serialized_body)
        bytes.push_back(json::Value::from_u64(static_cast<unsigned char>(c)));
    v.append("serialized_body", std::move(bytes));
    v.append("approved_at_ms", json::Value::from_i64(intent.approved_at_ms));
    return json::to_compact(v);
}

// Ties an intent to this very store: its scope must name the store's workspace and its instance
// id. It runs before writing and after each read, so a row that came from another copy is refused.
std::expected<void, StorageError> validate_prepared_cloud_enrichment_intent(
    const StoreHandle& store, const PreparedCloudEnrichmentIntent& intent) {
    if (auto ok = intent.scope.validate(); !ok) return ok;
    if (!is_long_id(intent.intent_id)) return invalid("intent");
    if (!is_long_id(intent.table_id)) return invalid("table");
    if (!is_long_id(intent.field_id)) return invalid("field");
    if (intent.approved_at_ms <= 0) return invalid("utc timestamp millis");
    auto instance = workspace_instance_id(store);
    if (!instance) return std::unexpected(instance.error());
    // The test for a present instance id must come before its dereference; a store without one
    // accepts no intent.
    if (intent.scope.workspace_id != store.workspace_id() || !*instance ||
        **instance != intent.scope.instance_id || !label_ok(intent.label)) {
        return invalid("prepared cloud enrichment intent");
    }
    const auto& body_text = intent.serialized_body;
    // The size is checked before parsing, so an oversized body is refused without the cost of
    // reading it as JSON.
    if (body_text.empty() || body_text.size() > kMaxPreparedBodyBytes)
        return invalid("prepared cloud enrichment intent");
    auto body = json::parse(body_text);
    bool body_ok = body && body->is_object();
    if (body_ok) {
        const auto& b = *body;
        const auto* kind = string_member(b, "kind");
        const std::string* table = string_member(b, "table_id");
        // Both spellings are accepted, and snake case wins when both are present as strings. A
        // snake case member of another type counts as missing, so the camel case one is tried.
        if (table == nullptr) table = string_member(b, "tableId");
        const std::string* field = string_member(b, "field_id");
        if (field == nullptr) field = string_member(b, "fieldId");
        // The body must name the same table and field as the intent. Otherwise the audit event,
        // built from the intent's ids, could record approval for a different column than the one
        // the body addresses.
        body_ok = kind && *kind == "enrichment" && table && *table == intent.table_id && field &&
                  *field == intent.field_id;
    }
    if (!body_ok) return invalid("prepared cloud enrichment body");
    return {};
}

// A missing row gives an empty optional, an unparseable one a storage failure, and a valid intent
// under another scope or id counts as revoked authorization. Callers need to tell these apart,
// since only the first means there is nothing to do.
std::expected<std::optional<PreparedCloudEnrichmentIntent>, StorageError>
load_prepared_cloud_enrichment(const StoreHandle& store, const NativeCloudScope& scope,
                               std::string_view intent_id) {
    if (auto ok = scope.validate(); !ok) return std::unexpected(ok.error());
    if (!is_long_id(intent_id)) return invalid("intent");
    auto value =
        read_metadata(store.connection(), std::string(prepared_prefix) + std::string(intent_id));
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<PreparedCloudEnrichmentIntent>();
    auto intent = parse_prepared_cloud_enrichment(**value);
    if (!intent) return std::unexpected(StorageError::storage_failed());
    if (auto ok = validate_prepared_cloud_enrichment_intent(store, *intent); !ok) {
        return std::unexpected(ok.error());
    }
    if (!native_cloud_scope_eq(intent->scope, scope) || intent->intent_id != intent_id) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    return intent;
}

// Adds a run or replaces the one with the same source commit id.
std::expected<void, StorageError> put_active_cloud_enrichment_run(
    const StoreHandle& store, const ActiveCloudEnrichmentRun& run) {
    if (auto ok = validate_active_cloud_enrichment_run(run); !ok) return ok;
    const std::string key = std::string(active_prefix) + run.source_commit_id;
    auto exists = metadata_exists(store.connection(), key);
    if (!exists) return std::unexpected(exists.error());
    // The limit applies to new keys only, so progress on an existing run can still be saved when
    // all 64 places are taken, while a new commit id is then refused.
    if (!*exists) {
        auto count = detail::query_int64(store.connection(),
                                         "SELECT count(*) FROM storage_metadata WHERE key LIKE "
                                         "'active_cloud_enrichment:' || '%'");
        if (!count) return std::unexpected(count.error());
        if (*count >= static_cast<std::int64_t>(max_active_runs)) {
            return invalid("active cloud enrichment runs");
        }
    }
    return put_metadata(store.connection(), key, active_cloud_enrichment_run_json(run));
}

// Clears run and intent once the given job is done with. The job id must equal the one on the
// stored run, so a late call for an earlier job returns false and leaves a newer run alone.
std::expected<bool, StorageError> clear_cloud_enrichment_run_for_job(
    const StoreHandle& store, const NativeCloudScope& scope, std::string_view intent_id,
    std::string_view cloud_job_id) {
    if (!is_long_id(cloud_job_id)) return invalid("job");
    // The reads and the delete share one transaction, so the run that is compared is the run that
    // is deleted. Each return before the commit leaves the rows as they were.
    auto tx = Transaction::begin_or_join(store.connection());
    if (!tx) return std::unexpected(tx.error());
    auto intent = load_prepared_cloud_enrichment(store, scope, intent_id);
    if (!intent) return std::unexpected(intent.error());
    if (!*intent) return false;
    auto runs = list_active_cloud_enrichment_runs(store);
    if (!runs) return std::unexpected(runs.error());
    const auto* run = first_run_of(*runs, intent_id);
    if (run == nullptr || run->cloud_job_id != cloud_job_id) return false;
    if (auto ok = delete_run_and_intent(store.connection(), run->source_commit_id, intent_id);
        !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return true;
}

// Clears run and intent when the given commit turns out to be the final result of that run. False
// covers a missing intent, run or commit as well as a commit that does not match; errors are kept
// for failed reads and malformed rows.
std::expected<bool, StorageError> clear_cloud_enrichment_run_on_commit(
    const StoreHandle& store, const NativeCloudScope& scope, std::string_view intent_id,
    std::string_view commit_id) {
    if (!is_long_id(commit_id)) return invalid("commit");
    auto tx = Transaction::begin_or_join(store.connection());
    if (!tx) return std::unexpected(tx.error());
    auto intent = load_prepared_cloud_enrichment(store, scope, intent_id);
    if (!intent) return std::unexpected(intent.error());
    if (!*intent) return false;
    auto runs = list_active_cloud_enrichment_runs(store);
    if (!runs) return std::unexpected(runs.error());
    const auto* run = first_run_of(*runs, intent_id);
    if (run == nullptr) return false;
    auto commit = load_commit_facts(store.connection(), commit_id);
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) return false;
    const auto& c = **commit;
    const auto& i = **intent;
    auto contains = [](const std::vector<std::string>& list, const std::string& id) {
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    const auto& outcome = c.summary->run_outcome;
    // These four outcomes end a run. A commit with another outcome, or none, leaves both rows so
    // that a later commit can still clear them.
    bool finished = outcome && (*outcome == "completed" || *outcome == "failed" ||
                                *outcome == "cancelled" || *outcome == "needs_review");
    // The commit must match in origin, kind, account, job, table and field together. Its scope's
    // job_id is compared with the run's source commit id, not with cloud_job_id.
    bool result_of_job =
        c.from_cloud_worker && *c.kind == detail::CommitKind::provider_results_applied &&
        c.actor_id == i.scope.subject && c.scope->job_id &&
        *c.scope->job_id == run->source_commit_id && contains(c.scope->table_ids, i.table_id) &&
        contains(c.scope->field_ids, i.field_id) && finished;
    if (!result_of_job) return false;
    if (auto ok = delete_run_and_intent(store.connection(), run->source_commit_id, intent_id);
        !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return true;
}

// Drops an approved intent that has not led to a run. It returns true only if the row was deleted.
std::expected<bool, StorageError> discard_prepared_cloud_enrichment(const StoreHandle& store,
                                                                    const NativeCloudScope& scope,
                                                                    std::string_view intent_id) {
    auto tx = Transaction::begin_or_join(store.connection());
    if (!tx) return std::unexpected(tx.error());
    auto intent = load_prepared_cloud_enrichment(store, scope, intent_id);
    if (!intent) return std::unexpected(intent.error());
    if (!*intent) return false;
    auto runs = list_active_cloud_enrichment_runs(store);
    if (!runs) return std::unexpected(runs.error());
    // An intent with a run must stay, because both clear calls load the intent first and would
    // return false without it, leaving the run's row behind.
    if (first_run_of(*runs, intent_id) != nullptr) return false;
    if (auto ok = delete_metadata(store.connection(),
                                  std::string(prepared_prefix) + std::string(intent_id));
        !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return true;
}

// Returns pointers into the given vector, in its order; they dangle once it is resized or
// destroyed. No match gives an empty result.
std::vector<const ActiveCloudEnrichmentRun*> find_run_by_intent(
    const std::vector<ActiveCloudEnrichmentRun>& runs, std::string_view intent_id) {
    std::vector<const ActiveCloudEnrichmentRun*> out;
    for (const auto& run : runs) {
        if (run.intent_id == intent_id) out.push_back(&run);
    }
    return out;
}

// Tells whether another run has the same source commit or the same job as the run at index, which
// must be within the vector. For distinct commits with jobs A, B, A, indexes 0 and 2 give true and
// index 1 false.
bool shares_commit_or_job(const std::vector<ActiveCloudEnrichmentRun>& runs, std::size_t index) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i == index) continue;
        if (runs[i].source_commit_id == runs[index].source_commit_id ||
            runs[i].cloud_job_id == runs[index].cloud_job_id) {
            return true;
        }
    }
    return false;
}

// Follows the same rule as the run listing: key order, and one invalid row or a 65th row fails the
// call. Since validation compares with this store, intents of another workspace instance also make
// it fail.
std::expected<std::vector<PreparedCloudEnrichmentIntent>, StorageError>
list_prepared_cloud_enrichment_intents(const StoreHandle& store) {
    auto stmt = Statement::prepare(store.connection(),
                                   "SELECT value FROM storage_metadata WHERE key LIKE ?1 ORDER BY key");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, std::string(prepared_prefix) + "%"); !ok) return std::unexpected(ok.error());
    std::vector<PreparedCloudEnrichmentIntent> intents;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto intent = parse_prepared_cloud_enrichment(stmt->text(0));
        if (!intent) return std::unexpected(StorageError::storage_failed());
        if (auto ok = validate_prepared_cloud_enrichment_intent(store, *intent); !ok)
            return std::unexpected(ok.error());
        intents.push_back(std::move(*intent));
        if (intents.size() > max_active_runs) return invalid("prepared cloud enrichment intents");
    }
    return intents;
}

namespace {

// Compares all seven fields, the body byte for byte. The same request approved again at a later
// time therefore differs and is treated as a conflict.
bool same_intent(const PreparedCloudEnrichmentIntent& a, const PreparedCloudEnrichmentIntent& b) {
    return a.approved_at_ms == b.approved_at_ms && native_cloud_scope_eq(a.scope, b.scope) &&
           a.intent_id == b.intent_id && a.table_id == b.table_id && a.field_id == b.field_id &&
           a.label == b.label && a.serialized_body == b.serialized_body;
}

// Does the checks and both writes but opens no transaction itself;
// record_prepared_cloud_enrichment_intent supplies it. Without it, a failed audit write would
// leave an intent with no event.
std::expected<void, StorageError> write_prepared_intent(const StoreHandle& store,
                                                        const PreparedCloudEnrichmentIntent& intent) {
    if (auto ok = validate_prepared_cloud_enrichment_intent(store, intent); !ok) return ok;
    auto prepared = list_prepared_cloud_enrichment_intents(store);
    if (!prepared) return std::unexpected(prepared.error());
    auto found = std::ranges::find_if(*prepared, [&](const PreparedCloudEnrichmentIntent& p) {
        // Either the id or the column is enough for a conflict, so a second intent for the same
        // field is refused even under a new id.
        return p.intent_id == intent.intent_id || (p.table_id == intent.table_id && p.field_id == intent.field_id);
    });
    if (found != prepared->end()) {
        // Returning here skips the audit write as well, so a repeated approval succeeds without
        // adding a second event.
        if (same_intent(*found, intent)) return {};  // the same approval sent twice
        return invalid("unresolved cloud enrichment intent");
    }
    auto runs = list_active_cloud_enrichment_runs(store);
    if (!runs) return std::unexpected(runs.error());
    // Counts just the runs that have no prepared row, so an intent and its own run take one place,
    // not two. With 60 intents and 10 runs, 7 of them belonging to those intents, 63 places are
    // taken and one is free.
    const auto unprepared = std::ranges::count_if(*runs, [&](const ActiveCloudEnrichmentRun& r) {
        return std::ranges::none_of(*prepared, [&](const auto& p) { return p.intent_id == r.intent_id; });
    });
    if (prepared->size() + static_cast<std::size_t>(unprepared) >= max_active_runs)
        return invalid("unresolved cloud enrichment intent");
    // A column has at most one cloud run at a time.
    if (std::ranges::any_of(*runs, [&](const ActiveCloudEnrichmentRun& r) {
            return r.table_id == intent.table_id && r.field_id == intent.field_id;
        })) {
        return invalid("unresolved cloud enrichment intent");
    }
    sqlite3* db = store.connection();
    // A plain insert makes an existing key an error instead of silently replacing an approved
    // intent.
    auto insert = Statement::prepare(db, "INSERT INTO storage_metadata (key, value) VALUES (?1, ?2)");
    if (!insert) return std::unexpected(insert.error());
    detail::Result<void> ok;
    // The chain stops at the first failure, so the statement does not run with a missing value.
    if (!(ok = insert->bind_text(1, std::string(prepared_prefix) + intent.intent_id)) ||
        !(ok = insert->bind_text(2, prepared_cloud_enrichment_json(intent))) || !(ok = insert->run())) {
        return std::unexpected(StorageError::storage_failed());
    }
    if (auto valid = intent.scope.validate(); !valid) return valid;
    AuditEvent event;
    event.actor_id = intent.scope.subject;
    event.workspace_id = intent.scope.workspace_id;
    event.capability = AuditCapability::ProviderCall;
    event.action = AuditAction::ProviderRunApproved;
    event.decision = AuditDecision::Approved;
    // Table and field are both recorded as the objects concerned, but only the field as leaving
    // the device. The intent id serves as approval and request id, which links the event to the
    // stored row.
    event.object_ids = {intent.table_id, intent.field_id};
    event.egress_fields = {intent.field_id};
    event.approval_id = intent.intent_id;
    event.request_id = intent.intent_id;
    // The event carries the time of approval, not the time of writing.
    event.created_at_utc_ms = intent.approved_at_ms;
    event.redacted_metadata_json = "{}";
    return record_store_audit_event(store, event);
}

}  // namespace

std::expected<void, StorageError> record_prepared_cloud_enrichment_intent(
    const StoreHandle& store, const PreparedCloudEnrichmentIntent& intent) {
    // Starts a transaction of its own, where the clear and discard calls can join one that is
    // already open. Intent and audit event become visible together at the commit.
    auto tx = Transaction::begin(store.connection());
    if (!tx) return std::unexpected(StorageError::storage_failed());
    if (auto ok = write_prepared_intent(store, intent); !ok) return ok;  // rolled back with tx
    if (auto ok = tx->commit(); !ok) return std::unexpected(StorageError::storage_failed());
    return {};
}

// Checks ids, label and rows of a group without touching the store. A group with no rows passes.
std::expected<void, StorageError> validate_active_cloud_run_group(const ActiveCloudRunGroup& group) {
    if (!is_long_id(group.group_id)) return invalid("group");
    if (!is_long_id(group.table_id)) return invalid("table");
    if (!label_ok(group.label)) return invalid("active cloud run group");
    std::size_t total = 0;
    for (const auto& [field_id, records] : group.rows) {
        if (!is_long_id(field_id)) return invalid("field");
        // A fresh set for each field means a record may appear under two fields but not twice
        // under one.
        std::set<std::string_view> seen;
        for (const auto& id : records) {
            if (!is_long_id(id)) return invalid("record");
            if (!seen.insert(id).second) return invalid("active cloud run group rows");
        }
        // The limit covers the whole group: two fields with the same three records count as 6
        // rows.
        total += records.size();
    }
    if (total > kMaxCloudRunGroupRows) return invalid("active cloud run group rows");
    return {};
}

// Reads an object that maps field ids to arrays of record ids. It checks types only, so ids and
// duplicates within an array still need validate_active_cloud_run_group. The first error in an
// inner array stops the whole read, and no partial rows are returned.
std::expected<CloudRunGroupRows, json::Error> read_cloud_run_group_rows(const json::Reader& reader) {
    CloudRunGroupRows rows;
    auto read = reader.read_map("a map", [&](std::size_t, const json::Reader& member) -> json::ReadResult {
        std::vector<std::string> ids;
        auto items = member.read_array("a sequence", [&](std::size_t, const json::Reader& item) -> json::ReadResult {
            auto id = item.read_string();
            if (!id) return std::unexpected(id.error());
            // The text is copied into an owned string, so the rows do not depend on the reader's
            // input staying alive.
            ids.emplace_back(*id);
            return {};
        });
        if (!items) return items;
        rows.insert_or_assign(std::string(member.key()), std::move(ids));  // a repeated key keeps the later array
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return rows;
}

}  // namespace zevadev::storage
