/*
 * Renames and deletes table fields in the local SQLite store. The public column calls check their
 * input and build a commit; for a single field they hand it to the matching in-store call, which
 * checks again and does the writes, while the call for many columns writes directly. A write path
 * runs its first checks, opens a transaction, changes the rows, writes the commit row, queues the
 * operations for sync and commits last, so an error on the way returns before that last step. Both
 * kinds of delete share one removal routine, which collects the views it changed in a set.
 */
#include "zevadev/storage/tables/field_removal.hpp"

#include <algorithm>
#include <set>

#include "sql.hpp"
#include "zevadev/formula/compute.hpp"
#include "zevadev/formula/definition.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/field_sync_ops.hpp"
#include "zevadev/storage/tables/field_values.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/tables/view_queries.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::FieldType;
using model::StorageError;

namespace {

using model::is_blank;

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Result<void> check_label(std::string_view label) { return check_field_label(label); }

// The field's place in every view that shows a column for it.
Result<std::vector<std::pair<std::string, std::int64_t>>> view_column_places(
    sqlite3* db, std::string_view table_id, std::string_view field_id) {
    auto st = Statement::prepare(db,
                                 "SELECT view_id, position FROM local_view_columns "
                                 "WHERE table_id = ?1 AND field_id = ?2 ORDER BY view_id");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    // The result is assigned inside the condition, so the chain stops at the first bind that fails
    // and ok still holds that error for the return.
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, field_id))) {
        return std::unexpected(ok.error());
    }
    std::vector<std::pair<std::string, std::int64_t>> places;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // A step without a row marks the end. A field that no view shows gives an empty list, and
        // then no gap is closed later.
        if (!*row) return places;
        places.emplace_back(st->text(0), st->int64(1));
    }
}

// Closes the gap the field leaves in each view where it stood in that view.
Result<void> close_view_column_gaps(sqlite3* db, std::string_view table_id,
                                    const std::vector<std::pair<std::string, std::int64_t>>& places,
                                    std::int64_t now) {
    // Only columns behind the removed one move. With the field at position 3 in a view, the
    // columns at 4 and 5 become 3 and 4, while 0 to 2 keep their place and their update time.
    auto st = Statement::prepare(
        db,
        "UPDATE local_view_columns SET position = position - 1, updated_at_utc_ms = ?1 "
        "WHERE table_id = ?2 AND view_id = ?3 AND position > ?4");
    if (!st) return std::unexpected(st.error());
    for (const auto& [view_id, position] : places) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // one prepared statement is reset before each view.
        st->reset();
        Result<void> ok;
        if (!(ok = st->bind_int64(1, now)) || !(ok = st->bind_text(2, table_id)) ||
            !(ok = st->bind_text(3, view_id)) || !(ok = st->bind_int64(4, position)) ||
            !(ok = st->run())) {
            return ok;
        }
    }
    return {};
}

// Steps of one field's removal inside the open transaction; the views whose query changed
// are added to `changed_views`.
Result<void> remove_field(sqlite3* db, std::string_view table_id, std::string_view field_id,
                          std::int64_t now, std::set<std::string>& changed_views) {
    // The position is read while the field row still exists; after the delete there would be
    // nothing to tell where the later fields must close up.
    auto positions = field_view_position(db, table_id, field_id);
    if (!positions) return std::unexpected(positions.error());
    // These places must also be taken before the view rewrite and the delete, since closing the
    // gaps needs the positions the field had before its removal.
    auto places = view_column_places(db, table_id, field_id);
    if (!places) return std::unexpected(places.error());
    auto views = rewrite_views_for_removed_field(db, table_id, field_id, now);
    if (!views) return std::unexpected(views.error());
    // Views are added, not replaced, because deleting several columns calls this once for each
    // field with the same set. A view touched by two of them appears in it once.
    changed_views.insert(views->begin(), views->end());
    // Whether the field stores values is asked before its row goes, and the answer is used after
    // the delete.
    auto stores = field_stores_values(db, table_id, field_id);
    if (!stores) return std::unexpected(stores.error());
    auto del = Statement::prepare(db, "DELETE FROM local_fields WHERE table_id = ?1 AND id = ?2");
    if (!del) return std::unexpected(del.error());
    Result<void> ok;
    if (!(ok = del->bind_text(1, table_id)) || !(ok = del->bind_text(2, field_id)) ||
        !(ok = del->run())) {
        return ok;
    }
    // No deleted row means that this table has no such field. The error keeps the later steps from
    // shifting positions for a field that was not removed.
    if (sqlite3_changes(db) != 1) return std::unexpected(StorageError::invalid_value("field"));
    if (*stores && !(ok = remove_field_values(db, table_id, field_id, now))) return ok;
    // Fields after the removed one move down by one. If it stood at 2 of 0 to 4, the shift starts
    // at 3 with -1, so 3 becomes 2 and 4 becomes 3.
    if (!(ok = shift_field_positions(db, table_id, positions->first + 1, -1, now))) return ok;
    return close_view_column_gaps(db, table_id, *places, now);
}

// An empty set queues nothing. The set also gives a fixed order, sorted by view id.
Result<void> queue_changed_views(sqlite3* db, std::string_view table_id,
                                 const std::set<std::string>& views) {
    for (const auto& view_id : views) {
        if (auto ok = queue_view_update(db, table_id, view_id); !ok) return ok;
    }
    return {};
}

}  // namespace

// Loads the table for an edit of one field after cheap checks of both ids and the guard for kit
// fields. It does not look for the field in the table, so callers must still find it and handle
// its absence.
std::expected<TableDefinition, StorageError> load_table_for_field_edit(const StoreHandle& store,
                                                                       std::string_view table_id,
                                                                       std::string_view field_id) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    if (!model::is_valid_identifier(field_id)) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    if (auto ok = guard_kit_field(store.connection(), field_id); !ok) {
        return std::unexpected(ok.error());
    }
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    // A load can succeed and yet find no table, so the error and the empty result are tested
    // apart.
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    return std::move(**table);
}

// Refuses a removal while a field that stays behind still reads one of the removed fields. The
// readers are found from the table's current definitions: a formula by the references in its text,
// an enrichment by its run dependencies. Both delete paths call it before they open their
// transaction.
std::expected<void, StorageError> check_field_readers(const StoreHandle& store,
                                                      std::string_view table_id,
                                                      const std::vector<std::string>& field_ids) {
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    const std::vector<Field>& fields = (*table)->fields;
    std::vector<model::ErrorColumn> readers;
    for (const auto& field : fields) {
        // A reader that is removed in the same call does not count. If formula B reads A, deleting
        // A alone is refused, but deleting A and B together passes.
        if (contains(field_ids, field.id)) continue;
        std::set<std::string> reads;
        if (const auto* definition = field.field_type.if_formula()) {
            reads = formula::formula_text_field_refs(definition->expression);
        } else if (field.field_type.kind() == FieldType::Kind::Enrichment) {
            reads = formula::enrichment_run_dependencies(fields, field.id);
        } else {
            // Fields of other kinds are not examined for references.
            continue;
        }
        if (std::any_of(field_ids.begin(), field_ids.end(),
                        [&](const std::string& id) { return reads.contains(id); })) {
            readers.push_back({field.id, field.label});
        }
    }
    if (readers.empty()) return {};
    // A kit field among the readers decides the error, even when ordinary readers come before it
    // in the list. Only when no reader belongs to a kit does the caller get the full list of
    // readers.
    for (const auto& reader : readers) {
        auto kit = kit_name_of_field(store.connection(), reader.field_id);
        if (!kit) return std::unexpected(kit.error());
        if (*kit) return std::unexpected(StorageError::kit(kKitReaderSentence, **kit));
    }
    return std::unexpected(StorageError::field_in_use(std::move(readers)));
}

// Builds the commit for a rename and leaves the write to rename_field_in_store. The result is the
// field id and not the label, which may have been altered to be unique, so a caller that needs the
// stored label must read the field again.
std::expected<std::string, StorageError> rename_column(const StoreHandle& store,
                                                       std::string_view table_id,
                                                       std::string_view field_id,
                                                       std::string_view label) {
    if (auto ok = check_label(label); !ok) return std::unexpected(ok.error());
    auto table = load_table_for_field_edit(store, table_id, field_id);
    if (!table) return std::unexpected(table.error());
    // The field is looked up here for its kind, which the commit note needs, and so that an
    // unknown field fails before a commit is prepared.
    const Field* field = find_field_by_id(table->fields, field_id);
    if (!field) return std::unexpected(StorageError::invalid_value("field"));
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {std::string(field_id)};
    CommitSummary summary;
    summary.fields_updated = 1;
    summary.note = clip_commit_text(label, field->field_type.kind());
    auto commit = prepare_desktop_commit(store, false, "Rename column", CommitKind::field_renamed,
                                         std::move(scope), std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok =
            rename_field_in_store(store, store.workspace_id(), table_id, field_id, label, *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    return std::string(field_id);
}

// Applies a rename under a commit the caller has prepared. It repeats the label and kit checks
// because it can be called without rename_column, and it takes the workspace as an argument
// instead of from the store.
std::expected<void, StorageError> rename_field_in_store(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    std::string_view field_id, std::string_view label, const CommitRow& commit) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (is_blank(field_id)) return std::unexpected(StorageError::empty_value("field"));
    if (auto ok = check_label(label); !ok) return ok;
    if (commit.kind != CommitKind::field_renamed) {
        return std::unexpected(StorageError::invalid_value("commit kind"));
    }
    // The scope may name more than this table and field, but it must contain both, or the commit
    // row would not cover the change it is written for.
    if (!contains(commit.scope.table_ids, table_id) ||
        !contains(commit.scope.field_ids, field_id)) {
        return std::unexpected(StorageError::invalid_value("commit scope"));
    }
    sqlite3* db = store.connection();
    if (auto ok = check_table_in_workspace(db, workspace_id, table_id); !ok) return ok;
    if (auto ok = guard_kit_field(db, field_id); !ok) return ok;
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // The other labels are read inside the transaction so two renames cannot take one label.
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const Field* field = find_field_by_id(*fields, field_id);
    if (!field) return std::unexpected(StorageError::invalid_value("field"));
    // The change is made on a copy, since field points into the loaded list and that list serves
    // as the set of labels to compare with.
    Field renamed = *field;
    renamed.label = unique_label_among_fields(label, *fields, field_id);
    // The copy is checked before the row is touched, with the label in its final, unique form.
    if (auto ok = check_table_fields(db, table_id, {renamed}); !ok) return ok;
    // A rename does not move the field, but the queued upsert describes the whole field, so its
    // present position goes along.
    auto positions = field_view_position(db, table_id, field_id);
    if (!positions) return std::unexpected(positions.error());
    auto st = Statement::prepare(db,
                                 "UPDATE local_fields SET label = ?1, updated_at_utc_ms = ?2 "
                                 "WHERE table_id = ?3 AND id = ?4");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, renamed.label)) || !(ok = st->bind_int64(2, *now)) ||
        !(ok = st->bind_text(3, table_id)) || !(ok = st->bind_text(4, field_id)) ||
        !(ok = st->run())) {
        return ok;
    }
    // The update must hit exactly one row; otherwise neither the commit nor the operation may be
    // written for it.
    if (sqlite3_changes(db) != 1) return std::unexpected(StorageError::invalid_value("field"));
    // The queue gets the same copy whose label went into the row, so both carry the unique label
    // and not the one that was asked for.
    if (!(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_field_upsert(db, commit, table_id, renamed, positions->first))) {
        return ok;
    }
    return tx->commit();
}

// Builds the commit for deleting one column, while delete_field_in_store makes the checks on
// readers and field count. The table is loaded first because label, kind and enrichment settings
// are wanted for the commit and are gone after the delete.
std::expected<std::string, StorageError> delete_column(const StoreHandle& store,
                                                       std::string_view table_id,
                                                       std::string_view field_id) {
    auto table = load_table_for_field_edit(store, table_id, field_id);
    if (!table) return std::unexpected(table.error());
    const Field* field = find_field_by_id(table->fields, field_id);
    if (!field) return std::unexpected(StorageError::invalid_value("field"));
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {std::string(field_id)};
    const model::EnrichmentConfig* enrichment = field->field_type.if_enrichment();
    // Only an enrichment column adds its provider to the scope; the same test picks the summary
    // text below.
    if (enrichment) scope.provider_id = enrichment->provider_id;
    CommitSummary summary;
    summary.note = clip_commit_text(field->label, field->field_type.kind());
    auto commit = prepare_desktop_commit(
        store, false, enrichment ? "Delete enrichment column" : "Delete column",
        CommitKind::field_deleted, std::move(scope), std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok = delete_field_in_store(store, store.workspace_id(), table_id, field_id, *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    return std::string(field_id);
}

// Deletes one field under a commit the caller has prepared. The commit must be of the delete kind
// and have both table and field in its scope, so that history and change agree.
std::expected<void, StorageError> delete_field_in_store(const StoreHandle& store,
                                                        std::string_view workspace_id,
                                                        std::string_view table_id,
                                                        std::string_view field_id,
                                                        const CommitRow& commit) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (is_blank(field_id)) return std::unexpected(StorageError::empty_value("field"));
    if (commit.kind != CommitKind::field_deleted) {
        return std::unexpected(StorageError::invalid_value("commit kind"));
    }
    if (!contains(commit.scope.table_ids, table_id) ||
        !contains(commit.scope.field_ids, field_id)) {
        return std::unexpected(StorageError::invalid_value("commit scope"));
    }
    sqlite3* db = store.connection();
    if (auto ok = check_table_in_workspace(db, workspace_id, table_id); !ok) return ok;
    if (auto ok = guard_kit_field(db, field_id); !ok) return ok;
    auto count = count_table_fields(db, table_id);
    if (!count) return std::unexpected(count.error());
    // A table keeps at least one field: with a count of 1 the delete is refused, with 2 it may go
    // on.
    if (*count < 2) return std::unexpected(StorageError::invalid_value("field"));
    const std::vector<std::string> ids{std::string(field_id)};
    if (auto ok = check_field_readers(store, table_id, ids); !ok) return ok;
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    std::set<std::string> changed_views;
    Result<void> ok;
    // The removal comes first because it fills changed_views, which the last step reads. A failure
    // anywhere in the chain skips the commit of the transaction.
    if (!(ok = remove_field(db, table_id, field_id, *now, changed_views)) ||
        !(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_field_delete_operation(db, commit, table_id, field_id)) ||
        !(ok = queue_changed_views(db, table_id, changed_views))) {
        return ok;
    }
    return tx->commit();
}

// Deletes several columns as one change, with one commit and one transaction, so they go together
// or not at all. Unlike delete_column, it returns the id of the commit.
std::expected<std::string, StorageError> delete_columns(const StoreHandle& store,
                                                        std::string_view table_id,
                                                        const std::vector<std::string>& field_ids) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    if (field_ids.empty() || field_ids.size() > kMaxDeletedFields) {
        return std::unexpected(StorageError::invalid_value("fields"));
    }
    // The views in this set point into field_ids, which outlives it, so no id is copied.
    std::set<std::string_view> given;
    for (const auto& id : field_ids) {
        // A repeated id is refused and not skipped: for a, b, a the third insert reports that a is
        // already present. Later steps rely on this, as a second removal of a would find no row
        // and the field count would be compared with too large a number.
        if (!model::is_valid_identifier(id) || !given.insert(id).second) {
            return std::unexpected(StorageError::invalid_value("field"));
        }
    }
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = field_ids;
    CommitSummary summary;
    summary.fields_updated = field_ids.size();
    auto commit = prepare_desktop_commit(store, false, "Delete columns", CommitKind::field_deleted,
                                         std::move(scope), std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    const std::string& workspace_id = store.workspace_id();
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    sqlite3* db = store.connection();
    if (auto ok = check_table_in_workspace(db, workspace_id, table_id); !ok) {
        return std::unexpected(ok.error());
    }
    // One kit field in the list refuses the whole call, before anything is written.
    for (const auto& id : field_ids) {
        if (auto ok = guard_kit_field(db, id); !ok) return std::unexpected(ok.error());
    }
    auto count = count_table_fields(db, table_id);
    if (!count) return std::unexpected(count.error());
    // At least one field must remain. With 3 fields in the table, a list of 3 is refused and a
    // list of 2 passes.
    if (*count <= static_cast<std::int64_t>(field_ids.size())) {
        return std::unexpected(StorageError::invalid_value("fields"));
    }
    // The whole list is checked at once, so that fields which read each other can be deleted
    // together.
    if (auto ok = check_field_readers(store, table_id, field_ids); !ok) {
        return std::unexpected(ok.error());
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Highest position first, so the positions still to be read stay where they were.
    std::vector<std::pair<std::int64_t, std::string>> order;
    for (const auto& id : field_ids) {
        auto positions = field_view_position(db, table_id, id);
        if (!positions) return std::unexpected(positions.error());
        order.emplace_back(positions->first, id);
    }
    // Fields at positions 1, 4 and 2 are removed in the order 4, 2, 1. Removing 4 shifts only what
    // lies behind it, so 2 and 1 are still correct.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::set<std::string> changed_views;
    Result<void> ok;
    for (const auto& [position, id] : order) {
        // Each removal looks up its positions in the table and in the views again, so it sees the
        // shifts made by the removals before it.
        if (!(ok = remove_field(db, table_id, id, *now, changed_views))) {
            return std::unexpected(ok.error());
        }
    }
    // The operations name the fields in the order the caller gave, not in the order of removal.
    // Views are queued after all fields are gone, so a view changed by several removals is queued
    // once, in its final state.
    if (!(ok = write_commit(db, workspace_id, *commit)) ||
        !(ok = queue_field_delete_operations(db, *commit, table_id, field_ids)) ||
        !(ok = queue_changed_views(db, table_id, changed_views)) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return commit->id;
}

}  // namespace zevadev::storage
