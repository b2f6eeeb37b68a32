#include "zevadev/storage/tables/table_commit.hpp"

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

using model::is_blank;

json::Value string_array(const std::vector<std::string>& items) {
    json::Array out;
    for (const auto& item : items) out.push_back(json::Value::string(item));
    return json::Value::array(std::move(out));
}

json::Value optional_string(const std::optional<std::string>& text) {
    return text ? json::Value::string(*text) : json::Value::null();
}

std::string scope_json(const CommitScope& scope) {
    json::Value v = json::Value::object();
    v.append("table_ids", string_array(scope.table_ids));
    v.append("field_ids", string_array(scope.field_ids));
    v.append("record_sample_ids", string_array(scope.record_sample_ids));
    v.append("job_id", optional_string(scope.job_id));
    v.append("provider_id", optional_string(scope.provider_id));
    return json::to_compact(v);
}

std::string summary_json(const CommitSummary& s) {
    json::Value v = json::Value::object();
    auto counter = [&](const char* key, std::uint64_t n) {
        v.append(key, json::Value::from_u64(n));
    };
    counter("rows_added", s.rows_added);
    counter("rows_updated", s.rows_updated);
    counter("rows_deleted", s.rows_deleted);
    counter("fields_added", s.fields_added);
    counter("fields_updated", s.fields_updated);
    counter("cells_updated", s.cells_updated);
    counter("external_calls", s.external_calls);
    counter("outcomes_found", s.outcomes_found);
    counter("outcomes_empty", s.outcomes_empty);
    counter("outcomes_skipped", s.outcomes_skipped);
    counter("outcomes_needs_review", s.outcomes_needs_review);
    counter("outcomes_failed", s.outcomes_failed);
    counter("duplicates_removed", s.duplicates_removed);
    if (s.note) v.append("note", json::Value::string(*s.note));
    if (s.run_outcome) v.append("run_outcome", json::Value::string(*s.run_outcome));
    return json::to_compact(v);
}

detail::CommitSummary tier_summary(const CommitSummary& s) {
    detail::CommitSummary out;
    out.rows_added = s.rows_added;
    out.rows_deleted = s.rows_deleted;
    out.cells_updated = s.cells_updated;
    return out;
}

}  // namespace

std::string_view commit_kind_text(CommitKind kind) noexcept {
    return detail::commit_kind_name(kind);
}

std::expected<std::optional<std::string>, StorageError> read_head_commit(
    sqlite3* db, std::string_view workspace_id) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    auto st = Statement::prepare(db,
                                 "SELECT head_commit_id FROM project_commit_heads "
                                 "WHERE workspace_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
}

std::expected<CommitRow, StorageError> prepare_desktop_commit(
    const StoreHandle& store, bool agent_change, std::string message, CommitKind kind,
    CommitScope scope, CommitSummary summary, bool take_snapshot) {
    model::Attribution attribution = model::current_attribution();
    model::CommitSource source = model::commit_source_of(attribution.source);
    bool agent_like = attribution.source.kind == model::AttributionSource::Kind::Agent ||
                      attribution.source.kind == model::AttributionSource::Kind::Mcp;
    if (agent_change && !agent_like)
        source = model::CommitSource{model::CommitSource::Kind::Agent, {}, {}};
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto head = read_head_commit(store.connection(), store.workspace_id());
    if (!head) return std::unexpected(head.error());

    CommitRow commit;
    // Random ids: commits of two devices of one synchronised workspace must never
    // collide, which a clock, process id and counter cannot promise.
    commit.id = model::new_prefixed_id("desktop");
    commit.workspace_id = store.workspace_id();
    commit.parent_id = *head;
    commit.expected_parent_id = *head;
    commit.actor_id = attribution.actor_id;
    commit.source = std::move(source);
    commit.message = std::move(message);
    for (const auto* list : {&scope.table_ids, &scope.field_ids}) {
        for (const auto& id : *list) {
            if (commit.changed_object_ids.size() == 64) break;
            commit.changed_object_ids.push_back(id);
        }
    }
    commit.kind = kind;
    commit.created_at_utc_ms = *now;
    commit.short_id = detail::new_short_id();
    if (keeps_table_version(kind, summary, take_snapshot)) {
        const bool several = scope.table_ids.size() > 1;
        for (const auto& table_id : scope.table_ids) {
            auto snapshot = prepare_table_snapshot(
                store, table_id, commit.id, snapshot_id_for(commit.id, table_id, several));
            if (!snapshot) return std::unexpected(snapshot.error());
            if (!*snapshot) continue;
            if (!commit.snapshot_ref) commit.snapshot_ref = (*snapshot)->manifest_id;
            commit.kept_versions.push_back(
                std::make_shared<const PreparedSnapshot>(std::move(**snapshot)));
        }
    }
    commit.scope = std::move(scope);
    commit.summary = std::move(summary);
    return commit;
}

std::expected<void, StorageError> write_commit(sqlite3* db, std::string_view workspace_id,
                                               const CommitRow& commit) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    auto tier = detail::commit_durability_tier(commit.kind,
                                               commit.message, tier_summary(commit.summary));
    if (tier == detail::DurabilityTier::ephemeral) {
        return std::unexpected(StorageError::invalid_value("commit"));
    }
    auto head = read_head_commit(db, workspace_id);
    if (!head) return std::unexpected(head.error());
    if (commit.parent_id != commit.expected_parent_id || *head != commit.expected_parent_id) {
        return std::unexpected(StorageError::parent_mismatch(commit.expected_parent_id, *head));
    }
    auto version = latest_schema_version();
    if (!version) return std::unexpected(version.error());

    auto st =
        Statement::prepare(db,
                           "INSERT INTO commits (id, workspace_id, short_id, parent_id, "
                           "actor_id, message, "
                           "changed_object_ids_json, kind_json, scope_json, summary_json, "
                           "snapshot_ref, "
                           "created_at_utc_ms, schema_version, source_json, list_import_job_id) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                           "?14, ?15)");
    if (!st) return std::unexpected(st.error());
    std::string kind_json;
    json::write_string(commit_kind_text(commit.kind), kind_json);
    Result<void> ok;
    if (!(ok = st->bind_text(1, commit.id)) || !(ok = st->bind_text(2, workspace_id)) ||
        !(ok = st->bind_text(3, commit.short_id)) ||
        !(ok = st->bind_optional_text(4, commit.parent_id)) ||
        !(ok = st->bind_text(5, commit.actor_id)) || !(ok = st->bind_text(6, commit.message)) ||
        !(ok = st->bind_text(7, json::to_compact(string_array(commit.changed_object_ids)))) ||
        !(ok = st->bind_text(8, kind_json)) || !(ok = st->bind_text(9, scope_json(commit.scope))) ||
        !(ok = st->bind_text(10, summary_json(commit.summary))) ||
        !(ok = st->bind_optional_text(11, commit.snapshot_ref)) ||
        !(ok = st->bind_int64(12, commit.created_at_utc_ms)) ||
        !(ok = st->bind_int64(13, static_cast<std::int64_t>(*version))) ||
        !(ok = st->bind_text(14, model::commit_source_json_text(commit.source))) ||
        !(ok = st->bind_optional_text(15, commit.list_import_job_id)) || !(ok = st->run())) {
        return ok;
    }
    auto head_st =
        Statement::prepare(db,
                           "INSERT INTO project_commit_heads (workspace_id, head_commit_id, "
                           "updated_at_utc_ms) "
                           "VALUES (?1, ?2, ?3) ON CONFLICT(workspace_id) DO UPDATE SET "
                           "head_commit_id = excluded.head_commit_id, updated_at_utc_ms = "
                           "excluded.updated_at_utc_ms");
    if (!head_st) return std::unexpected(head_st.error());
    if (!(ok = head_st->bind_text(1, workspace_id)) || !(ok = head_st->bind_text(2, commit.id)) ||
        !(ok = head_st->bind_int64(3, commit.created_at_utc_ms)) || !(ok = head_st->run())) {
        return ok;
    }
    for (const auto& snapshot : commit.kept_versions) {
        if (!(ok = write_prepared_snapshot(db, workspace_id, *snapshot))) return ok;
    }
    return {};
}

model::SyncCommit sync_commit_of(const CommitRow& commit) {
    return model::SyncCommit{commit.id, commit.actor_id, commit.parent_id,
                             commit.created_at_utc_ms};
}

}  // namespace zevadev::storage
