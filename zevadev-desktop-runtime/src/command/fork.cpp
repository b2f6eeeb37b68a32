#include "zevadev/desktop_runtime/command/fork.hpp"

#include <initializer_list>
#include <map>
#include <set>
#include <variant>

#include "command/immediate_transaction.hpp"
#include "services/bound_statement.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::desktop_runtime {

namespace {

using model::StorageError;
namespace json = platform::json;

using detail::run_sql;

// At most `limit` bytes, cut at a UTF-8 character boundary, trailing white space removed.
std::string cut_name(std::string_view name, std::size_t limit) {
    std::size_t end = std::min(name.size(), limit);
    if (end < name.size()) {
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    }
    std::string out(name.substr(0, end));
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' ||
                            out.back() == '\r' || out.back() == '\f' || out.back() == '\v')) {
        out.pop_back();
    }
    return out;
}

bool is_view_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

struct ForkDone {
    std::optional<std::string> new_table_id;
    std::optional<std::string> notice;
};

std::expected<ForkDone, StorageError> fork_body(const storage::StoreHandle& store,
                                                const std::string& table_id,
                                                const std::string& commit_id,
                                                const ForkRows& choice) {
    auto refused = [](std::string_view s) { return ForkDone{std::nullopt, std::string(s)}; };
    auto check = storage::check_table_restore(store, table_id, commit_id);
    if (!check) return std::unexpected(check.error());
    if (auto* refusal = std::get_if<std::string>(&*check)) return refused(*refusal);
    const auto& point = std::get<storage::TableRestorePoint>(*check);
    const storage::TableVersion& version = point.version;

    auto source = storage::load_table(store, table_id);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::unexpected(StorageError::invalid_value("table"));

    const storage::SnapshotView* view = nullptr;
    if (choice.kind == ForkRows::Kind::InView) {
        if (!is_view_id(choice.view_id))
            return std::unexpected(StorageError::invalid_value("view"));
        for (const auto& kept : version.views) {
            if (kept.id == choice.view_id) view = &kept;
        }
        if (view == nullptr) return refused(kForkViewMissing);
        if (view->filter_json.empty() || view->sort_json.empty()) return refused(kForkViewNotKept);
    }

    storage::FieldIdMap map;
    for (const auto& field : version.fields) map[field.id] = model::new_prefixed_id("field");
    storage::TableDefinition table;
    table.id = model::new_prefixed_id("table");
    table.name = fork_table_name((*source)->name);
    if (table.name.size() > storage::kMaxTableNameBytes) {
        return std::unexpected(StorageError::invalid_value("table name"));
    }
    if (auto ok = model::validate_display_name("table name", table.name); !ok) {
        return std::unexpected(ok.error());
    }
    auto fields = storage::convert_version_fields(version.fields, map);
    if (!fields) return std::unexpected(fields.error());
    table.fields = std::move(*fields);
    static const std::vector<std::string> no_rows;
    auto rows = storage::build_fork_rows(
        choice.kind == ForkRows::Kind::NoRows ? no_rows : version.record_ids, version.records, map);
    if (!rows) return std::unexpected(rows.error());

    storage::CommitScope scope;
    scope.table_ids = {table.id};
    storage::CommitSummary summary;
    summary.rows_added = rows->size();
    summary.fields_added = table.fields.size();
    std::string message = "Forked from " + cut_name((*source)->name, storage::kMaxTableNameBytes) +
                          " at " + point.commit.short_id;
    auto commit = storage::prepare_desktop_commit(store, false, std::move(message),
                                                  storage::CommitKind::table_created,
                                                  std::move(scope), summary, true);
    if (!commit) return std::unexpected(commit.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    sqlite3* db = store.connection();
    auto tx = detail::ImmediateTransaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    std::expected<void, StorageError> ok =
        run_sql(db,
                "INSERT INTO local_tables (id, workspace_id, name, created_at_utc_ms, "
                "updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, ?4)",
                {table.id, store.workspace_id(), table.name, *now});
    if (!ok) return std::unexpected(ok.error());
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        if (!(ok = storage::insert_fork_field(db, table.id, table.fields[i],
                                              static_cast<std::int64_t>(i), *now))) {
            return std::unexpected(ok.error());
        }
    }
    if (!(ok = storage::ensure_table_stats(db, table.id, *now)) ||
        !(ok = storage::ensure_default_view(db, table.id, *now))) {
        return std::unexpected(ok.error());
    }
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (!model::is_valid_identifier((*rows)[i].id)) {
            return std::unexpected(StorageError::invalid_value("record"));
        }
        if (!(ok = storage::insert_record(db, (*rows)[i].id, table.id, static_cast<std::int64_t>(i),
                                          *now, true))) {
            return std::unexpected(ok.error());
        }
    }
    if (!(ok = storage::write_fork_cells(db, table.id, *rows, *now))) {
        return std::unexpected(ok.error());
    }

    std::vector<storage::ForkRow> kept = std::move(*rows);
    if (view != nullptr) {
        auto ids =
            storage::kept_view_record_ids(store, table.id, view->filter_json, view->sort_json, map);
        if (!ids) return std::unexpected(ids.error());
        const auto n = static_cast<std::int64_t>(kept.size());
        std::set<std::string> shown(ids->begin(), ids->end());
        json::Value hidden = json::Value::array();
        for (const auto& row : kept) {
            if (!shown.contains(row.id)) hidden.push_back(json::Value::string(row.id));
        }
        if (hidden.size() != 0 &&
            !(ok = storage::index_search_cells(
                  db, storage::SearchSource::records(json::to_compact(hidden)), true))) {
            return std::unexpected(ok.error());
        }
        for (const auto& row : kept) {
            if (shown.contains(row.id)) continue;
            if (!(ok = run_sql(db, "DELETE FROM local_records WHERE id = ?1", {row.id}))) {
                return std::unexpected(ok.error());
            }
        }
        // Past every old position first, so no two rows ever share one.
        for (std::size_t i = 0; i < ids->size(); ++i) {
            if (!(ok = run_sql(db, "UPDATE local_records SET position = ?2 WHERE id = ?1",
                               {(*ids)[i], static_cast<std::int64_t>(i) + n}))) {
                return std::unexpected(ok.error());
            }
        }
        if (!(ok = run_sql(db,
                           "UPDATE local_records SET position = position - ?2 WHERE table_id = ?1",
                           {table.id, n}))) {
            return std::unexpected(ok.error());
        }
        std::map<std::string, storage::ForkRow> by_id;
        for (auto& row : kept) by_id.emplace(row.id, std::move(row));
        kept.clear();
        for (const auto& id : *ids) kept.push_back(std::move(by_id.at(id)));
    }
    const auto k = static_cast<std::int64_t>(kept.size());
    if (!(ok = run_sql(db,
                       "UPDATE local_table_stats SET record_count = ?2, next_position = ?2 "
                       "WHERE table_id = ?1",
                       {table.id, k})) ||
        !(ok = run_sql(db, "INSERT INTO storage_metadata (key, value) VALUES (?1, ?2)",
                       {"table_fork:" + table.id,
                        storage::fork_provenance_json(table_id, commit_id, *now)}))) {
        return std::unexpected(ok.error());
    }
    commit->summary.rows_added = kept.size();
    if (!(ok = storage::write_commit(db, store.workspace_id(), *commit)) ||
        !(ok = storage::queue_fork_sync_operations(db, *commit, table, kept)) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return ForkDone{table.id, std::nullopt};
}

}  // namespace

std::string fork_table_name(std::string_view source_name) {
    return cut_name(source_name, 73) + " (fork)";
}

std::expected<ForkResult, CommandError> fork_table_version(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           std::string table_id,
                                                           std::string commit_id, ForkRows rows) {
    return run_command(
        workspace, access, WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) -> std::expected<ForkResult, StorageError> {
            auto done = fork_body(store, table_id, commit_id, rows);
            if (!done) return std::unexpected(done.error());
            auto tables = storage::list_tables(store, store.workspace_id());
            if (!tables) return std::unexpected(tables.error());
            return ForkResult{std::move(*tables), std::move(done->new_table_id),
                              std::move(done->notice)};
        });
}

}  // namespace zevadev::desktop_runtime
