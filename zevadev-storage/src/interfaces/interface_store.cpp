/*
 * Keeps dashboard interfaces as JSON definitions in local_interfaces, one row per workspace and
 * id, and finds blocks that no longer fit the workspace's tables and views. A save opens or joins
 * a transaction, compares the caller's revision token with one computed from the stored
 * definition, validates, upserts the row, writes the commit and, for a syncing workspace, queues
 * one operation. It then loads the row back before committing, so the caller receives the stored
 * state and its new token. Block changes follow the same path after an edit in memory. Deletes
 * share the revision, commit and queue steps.
 */
#include "zevadev/storage/interfaces/interface_store.hpp"


#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/interface_json.hpp"
#include "zevadev/query/interface_validation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/views.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {
namespace {

using detail::Result;
using detail::Statement;
using model::StorageError;
using query::InterfaceBlockContent;

// White space alone counts as empty, so an id of three spaces is refused just like a missing one.
bool blank(std::string_view text) { return model::trim_white_space(text).empty(); }

// Tests the workspace first, so when both ids are blank the error names the project.
Result<void> check_ids(std::string_view workspace_id, std::string_view interface_id) {
    if (blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (blank(interface_id)) return std::unexpected(StorageError::empty_value("interface"));
    return {};
}

// Holds the definition as raw text, because callers treat unreadable JSON differently: loads fail
// on it, while a delete still goes ahead.
struct StoredRow {
    std::string definition_json;
    // Read from its own column, so a delete can queue its operation with the right table without
    // parsing the definition.
    std::optional<std::string> table_id;
    std::int64_t updated_at_utc_ms = 0;
};

// Has three outcomes: an error when SQLite fails, an empty optional when no row matches, and a
// filled one otherwise. Callers must test both levels before using the row.
Result<std::optional<StoredRow>> read_row(sqlite3* db, std::string_view workspace_id,
                                          std::string_view interface_id) {
    auto st = Statement::prepare(db,
                                 "SELECT definition_json, table_id, updated_at_utc_ms "
                                 "FROM local_interfaces WHERE workspace_id = ?1 AND id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    // Assigning inside the condition stops at the first bind that fails and leaves its error in
    // ok.
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, interface_id)))
        return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredRow>{};
    return std::optional<StoredRow>{StoredRow{st->text(0), st->optional_text(1), st->int64(2)}};
}

// The workspace's tables and views as the dashboard checks read them.
class StoreTables final : public query::InterfaceTables {
public:
    // The workspace id is copied, so the caller's view may end earlier; the connection is only
    // borrowed and must outlive this object.
    StoreTables(sqlite3* db, std::string_view workspace_id) : db_(db), workspace_id_(workspace_id) {}
    // The workspace test comes first because load_table_fields gets only the table id and could
    // not tell whose table it is reading.
    Result<std::vector<model::Field>> table_fields(std::string_view table_id) override {
        if (auto ok = check_table_in_workspace(db_, workspace_id_, table_id); !ok)
            return std::unexpected(ok.error());
        return load_table_fields(db_, table_id);
    }
    // Only the filter and sort are moved out of the resolved view; the rest of it is dropped. A
    // view that cannot be resolved passes its error on unchanged.
    Result<ViewQuery> view_query(std::string_view table_id, std::string_view view_id) override {
        auto view = resolve_view(db_, table_id, view_id);
        if (!view) return std::unexpected(view.error());
        return ViewQuery{std::move(view->filter), std::move(view->sort)};
    }

private:
    sqlite3* db_;
    std::string workspace_id_;
};

// Text that cannot be parsed here came from the database and not from the caller, so the parse
// error is replaced by a plain storage failure.
Result<query::Interface> read_definition(const std::string& text) {
    auto read = query::read_interface_text(text);
    if (!read) return std::unexpected(StorageError::storage_failed());
    return std::move(*read);
}

// The table a chart or table block reads, if any.
const std::string* block_table(const InterfaceBlockContent& content) {
    // The returned pointer aims into content, so it holds only while that block exists and is not
    // changed. A null result means the block gets no test for a deleted table.
    if (const auto* chart = std::get_if<InterfaceBlockContent::Chart>(&content.v))
        return &chart->query.source.table_id;
    if (const auto* table = std::get_if<InterfaceBlockContent::Table>(&content.v))
        return &table->source.table_id;
    return nullptr;
}

// The problem text of a failed block check.
std::string problem_message(const StorageError& e) {
    // The labels must equal those that the failed checks put in their errors, since whole
    // StorageError values are compared. An error that matches none of them, such as one with a
    // reworded label, gets the last text, "field no longer exists".
    static constexpr std::pair<const char*, const char*> kMessages[] = {
        {"kpi grouping", "KPI requires an ungrouped total"},
        {"chart series", "chart configuration no longer matches its metrics"},
        {"metric field type", "not supported for this field type"},
        {"interface source view", "saved view no longer exists"},
        {"interface source view query", "saved view query no longer matches its fields"},
        {"interface filter binding", "filter target no longer exists"},
    };
    for (const auto& [label, text] : kMessages)
        if (e == StorageError::invalid_value(label)) return text;
    return "field no longer exists";
}

// Treats broken blocks as results and not as failures: each adds one entry and the walk goes on,
// so one bad block cannot hide the others. A block gets at most one entry, for the first check it
// fails. For example, a page with one unsupported block, one block on a deleted table and one
// sound block gives two entries.
Result<std::vector<BlockProblem>> block_problems(sqlite3* db, std::string_view workspace_id,
                                                 const query::Interface& iface) {
    std::vector<BlockProblem> out;
    StoreTables tables(db, workspace_id);
    query::TableFieldCache cache(tables);
    for (const auto& page : iface.pages) {
        for (const auto& block : page.blocks) {
            // Tested before the other checks, which have nothing to say about content of an
            // unsupported kind.
            if (block.content.kind() == InterfaceBlockContent::Kind::Unsupported) {
                out.push_back({page.id, block.id, "block type is not supported by this version"});
                continue;
            }
            // problem_message has no text for a missing table, so that case is caught here and
            // reported under its own wording.
            if (const std::string* table = block_table(block.content))
                if (!cache.table_fields_for(*table)) {
                    out.push_back({page.id, block.id, "table was deleted"});
                    continue;
                }
            // Later checks run only when the earlier ones passed: first the block's own content,
            // then its filter bindings, then its section reference. The last two also get the
            // page's blocks, since they concern other blocks on the same page.
            auto ok = query::validate_block_content(block, cache);
            if (ok) ok = query::validate_filter_bindings(block, page.blocks);
            if (ok) ok = query::validate_section_reference(block, page.blocks, cache);
            if (!ok) out.push_back({page.id, block.id, problem_message(ok.error())});
        }
    }
    return out;
}

// Replacing a row does not raise the count, so an interface that already exists passes at once. A
// workspace at its limit can therefore still save what it has.
Result<void> check_interface_capacity(sqlite3* db, std::string_view workspace_id,
                                      std::string_view interface_id) {
    auto existing = read_row(db, workspace_id, interface_id);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return {};
    auto st = Statement::prepare(db, "SELECT count(*) FROM local_interfaces WHERE workspace_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return ok;
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // The count is taken before the insert, hence >= and not >. With one fewer than the maximum
    // stored, the new row is allowed and brings the count exactly to the maximum; with the maximum
    // stored, it is refused.
    if (*row && st->int64(0) >= static_cast<std::int64_t>(kMaxWorkspaceInterfaces))
        return std::unexpected(StorageError::invalid_value("interface count"));
    return {};
}

// Queues the commit's one operation when the workspace syncs.
Result<void> queue_interface_operation(sqlite3* db, const CommitRow& commit,
                                       const std::optional<std::string>& table_id,
                                       model::SyncOperationPayload payload) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // A workspace without a recorded mode is treated like a local-only one: nothing is queued and
    // the call succeeds.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    const model::SyncCommit sync_commit = sync_commit_of(commit);
    model::SyncOperation op;
    // The workspace id comes from the recorded data mode, while actor, commit id and time come
    // from the commit, which ties the operation to it.
    op.workspace_id = (*mode)->workspace_id;
    op.table_id = table_id;
    op.actor_id = sync_commit.actor_id;
    op.commit_id = sync_commit.id;
    op.created_at_utc_ms = sync_commit.created_at_utc_ms;
    op.payload = std::move(payload);
    // Filled with emplace_back because a braced initializer list would have to copy the operation
    // and its payload.
    std::vector<PendingOperation> ops;
    ops.emplace_back(std::move(op));
    return queue_commit_operations(db, commit, std::move(ops));
}

// The caller hands over the very text it stored in the row, so the queued definition and the local
// one are identical.
Result<void> queue_interface_upsert(sqlite3* db, const CommitRow& commit,
                                    const query::Interface& iface, std::string definition_json) {
    return queue_interface_operation(
        db, commit, iface.table_id,
        {model::sync_payload::UpsertInterface{std::move(definition_json)}});
}

// The payload names only the interface, so the table id must be passed in by a caller that read it
// before the row was deleted.
Result<void> queue_interface_delete(sqlite3* db, const CommitRow& commit,
                                    const std::optional<std::string>& table_id,
                                    std::string_view interface_id) {
    return queue_interface_operation(
        db, commit, table_id, {model::sync_payload::DeleteInterface{std::string(interface_id)}});
}

// Covers four cases. With nothing stored and nothing expected, this is a create and passes. With
// only one of the two present it fails, so a create cannot overwrite an existing interface and an
// edit cannot revive a deleted one. With both present, the tokens must be equal. The mismatches
// share one error label.
Result<void> check_revision(const std::optional<query::Interface>& stored,
                            const std::optional<std::string>& expected) {
    if (!stored) {
        if (expected) return std::unexpected(StorageError::invalid_value("interface revision"));
        return {};
    }
    if (!expected) return std::unexpected(StorageError::invalid_value("interface revision"));
    // The token is computed from the stored definition each time and not read from a column, so it
    // cannot drift from the content it stands for.
    auto token = query::interface_revision(*stored);
    if (!token) return std::unexpected(token.error());
    if (*token != *expected) return std::unexpected(StorageError::invalid_value("interface revision"));
    return {};
}

}  // namespace

// Takes the bare connection so that writers can call it inside their own transaction. A missing
// row is an empty optional, while a row with an unreadable definition is an error.
Result<std::optional<query::Interface>> read_interface(sqlite3* db, std::string_view workspace_id,
                                                       std::string_view interface_id) {
    auto row = read_row(db, workspace_id, interface_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<query::Interface>{};
    auto read = read_definition((*row)->definition_json);
    if (!read) return std::unexpected(read.error());
    return std::optional<query::Interface>{std::move(*read)};
}

// Does not parse the definition, so it also answers for rows whose JSON cannot be read. A missing
// row is an error, which lets an empty result mean an interface without a table.
Result<std::optional<std::string>> stored_interface_table_id(const StoreHandle& store,
                                                             std::string_view workspace_id,
                                                             std::string_view interface_id) {
    auto row = read_row(store.connection(), workspace_id, interface_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::invalid_value("interface"));
    return std::move((*row)->table_id);
}

// Broken blocks do not make the load fail; they are returned beside the definition. Missing rows,
// unreadable definitions and database errors do fail it.
Result<LoadedInterface> load_interface_checked(const StoreHandle& store,
                                               std::string_view workspace_id,
                                               std::string_view interface_id) {
    if (auto ok = check_ids(workspace_id, interface_id); !ok) return std::unexpected(ok.error());
    auto row = read_row(store.connection(), workspace_id, interface_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::invalid_value("interface"));
    auto definition = read_definition((*row)->definition_json);
    if (!definition) return std::unexpected(definition.error());
    auto problems = block_problems(store.connection(), workspace_id, *definition);
    if (!problems) return std::unexpected(problems.error());
    // Must come before the return statement, which moves the definition away.
    auto token = query::interface_revision(*definition);
    if (!token) return std::unexpected(token.error());
    return LoadedInterface{std::move(*definition), std::move(*token), std::move(*problems),
                           (*row)->updated_at_utc_ms};
}

// Writes the row, the commit and the queued operation in that order, after the checks have passed.
// It opens no transaction itself, so a caller needs one around it if a failure halfway is to leave
// no partial result.
Result<void> write_interface(sqlite3* db, std::string_view workspace_id,
                             const query::Interface& iface, const CommitRow& commit) {
    if (auto ok = check_ids(workspace_id, iface.id); !ok) return ok;
    // The definition carries its own workspace id. Without this test a row could be filed under
    // one workspace while its JSON names another.
    if (iface.workspace_id != workspace_id)
        return std::unexpected(StorageError::invalid_value("interface workspace"));
    auto stored = read_interface(db, workspace_id, iface.id);
    if (!stored) return std::unexpected(stored.error());
    StoreTables tables(db, workspace_id);
    query::TableFieldCache cache(tables);
    // An existing interface is checked together with its stored definition, so the update rules
    // can compare old and new; a new one is validated with no predecessor.
    if (auto ok = *stored ? query::validate_interface_update(iface, **stored, cache)
                          : query::validate_interface(iface, nullptr, cache);
        !ok)
        return ok;
    auto value = query::write_interface_value(iface);
    if (!value) return std::unexpected(StorageError::storage_failed());
    std::string json;
    json.reserve(128);
    platform::json::write_compact(*value, json);
    // Measures the compact text in bytes, exactly as it will be stored; a definition of precisely
    // the maximum size passes.
    if (json.size() > kMaxInterfaceJsonBytes)
        return std::unexpected(StorageError::invalid_value("interface json"));
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    // An interface without a table skips this; one with a table must name a table of the same
    // workspace.
    if (iface.table_id)
        if (auto ok = check_table_in_workspace(db, workspace_id, *iface.table_id); !ok) return ok;
    if (auto ok = check_interface_capacity(db, workspace_id, iface.id); !ok) return ok;

    // The conflict key is the pair of workspace and id, so two workspaces may use the same id.
    // Parameter 7 fills both times of a new row, but the update branch leaves created_at_utc_ms
    // alone, so the creation time survives later saves.
    auto st = Statement::prepare(
        db,
        "INSERT INTO local_interfaces (id, workspace_id, table_id, container_id, name, "
        "definition_json, created_at_utc_ms, updated_at_utc_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) ON CONFLICT (workspace_id, id) DO UPDATE SET "
        "table_id = excluded.table_id, container_id = excluded.container_id, "
        "name = excluded.name, definition_json = excluded.definition_json, "
        "updated_at_utc_ms = excluded.updated_at_utc_ms");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    // The run sits at the end of the same chain, so the statement executes only after all the
    // binds have succeeded.
    if (!(ok = st->bind_text(1, iface.id)) || !(ok = st->bind_text(2, workspace_id)) ||
        !(ok = st->bind_optional_text(3, iface.table_id)) ||
        !(ok = st->bind_optional_text(4, iface.container_id)) ||
        !(ok = st->bind_text(5, iface.name)) || !(ok = st->bind_text(6, json)) ||
        !(ok = st->bind_int64(7, *now)) || !(ok = st->run()))
        return ok;
    if (auto written = write_commit(db, workspace_id, commit); !written) return written;
    // The JSON may be moved now because the insert that was bound to it has already run.
    return queue_interface_upsert(db, commit, iface, std::move(json));
}

Result<LoadedInterface> save_interface(const StoreHandle& store, std::string_view workspace_id,
                                       const query::Interface& iface,
                                       const std::optional<std::string>& expected_revision,
                                       const CommitRow& commit) {
    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Read after the transaction has begun, so the revision that is checked belongs to the row
    // that is about to be replaced.
    auto stored = read_interface(db, workspace_id, iface.id);
    if (!stored) return std::unexpected(stored.error());
    if (auto ok = check_revision(*stored, expected_revision); !ok)
        return std::unexpected(ok.error());
    if (auto ok = write_interface(db, workspace_id, iface, commit); !ok)
        return std::unexpected(ok.error());
    // Runs before the commit and on the same connection, so it sees the new row. If the load
    // fails, the function returns without committing the save.
    auto loaded = load_interface_checked(store, workspace_id, iface.id);
    if (!loaded) return std::unexpected(loaded.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return loaded;
}

// Takes a plain revision and not an optional one, because a block change needs an interface that
// already exists.
Result<LoadedInterface> save_interface_block_change(const StoreHandle& store,
                                                    std::string_view workspace_id,
                                                    std::string_view interface_id,
                                                    std::string_view page_id,
                                                    const query::BlockChange& change,
                                                    std::string_view expected_revision,
                                                    const CommitRow& commit) {
    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto stored = read_interface(db, workspace_id, interface_id);
    if (!stored) return std::unexpected(stored.error());
    // An interface that is gone gives the same error as a stale token: in both cases the caller's
    // copy is out of date.
    if (!*stored) return std::unexpected(StorageError::invalid_value("interface revision"));
    if (auto ok = check_revision(*stored, std::string(expected_revision)); !ok)
        return std::unexpected(ok.error());
    // Empties the definition held in stored. That is fine because write_interface reads the
    // previous version from the database again for its own comparison.
    query::Interface changed = std::move(**stored);
    if (auto ok = query::apply_block_change(changed, page_id, change); !ok)
        return std::unexpected(ok.error());
    // The whole edited definition goes through the full write path, so a block change obeys the
    // same validation, size and table rules as a complete save.
    if (auto ok = write_interface(db, workspace_id, changed, commit); !ok)
        return std::unexpected(ok.error());
    auto loaded = load_interface_checked(store, workspace_id, interface_id);
    if (!loaded) return std::unexpected(loaded.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return loaded;
}

Result<void> delete_stored_interface(const StoreHandle& store, std::string_view workspace_id,
                                     std::string_view interface_id,
                                     std::string_view expected_revision,
                                     const CommitRow& commit) {
    if (auto ok = check_ids(workspace_id, interface_id); !ok) return ok;
    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto row = read_row(db, workspace_id, interface_id);
    if (!row) return std::unexpected(row.error());
    // Deleting the same interface twice therefore fails the second time instead of passing
    // silently.
    if (!*row) return std::unexpected(StorageError::invalid_value("interface revision"));
    // A definition this version cannot read has no token to hold against it; without this it
    // could never be removed and would count toward the limit for good.
    if (auto definition = query::read_interface_text((*row)->definition_json)) {
        if (auto ok = check_revision(*definition, std::string(expected_revision)); !ok) return ok;
    }
    auto st = Statement::prepare(db,
                                 "DELETE FROM local_interfaces WHERE workspace_id = ?1 AND id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, interface_id)) ||
        !(ok = st->run()))
        return ok;
    if (auto written = write_commit(db, workspace_id, commit); !written) return written;
    // The table id comes from the row read before the DELETE. Queuing precedes the transaction's
    // commit, so the removal and its sync operation are committed together.
    if (auto queued = queue_interface_delete(db, commit, (*row)->table_id, interface_id);
        !queued)
        return queued;
    return tx->commit();
}

}  // namespace zevadev::storage
