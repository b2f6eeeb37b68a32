/*
 * Adds columns to a table, at the end or beside an anchor column, and renames fields whose labels
 * repeat. add_column and insert_column both call repair_duplicate_field_labels first and plan on
 * the table it returns, so the new label is chosen against the labels as stored after the repair.
 * Planning picks label, key and position without writing; a field_added commit is then prepared
 * and passed with the field to save_field_with_commit or insert_field_beside. The repair has a
 * commit of its own, separate from the one for the new column.
 */
#include "zevadev/storage/tables/column_commands.hpp"

#include <algorithm>
#include <set>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/field_save.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::FieldType;
using model::StorageError;

namespace {

using model::is_blank;

// Turns a table that is not found into an invalid_value error, so callers can use the definition
// without a second test.
Result<TableDefinition> load_existing_table(const StoreHandle& store, std::string_view table_id) {
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    return std::move(**table);
}

// Fields whose label repeats an earlier one, with the free label each gets.
std::vector<std::pair<Field, std::string>> relabelled_duplicates(const std::vector<Field>& fields) {
    std::set<std::string> seen;
    std::vector<std::string> kept;
    std::vector<std::pair<Field, std::string>> out;
    for (const auto& field : fields) {
        // Labels are compared by field_label_key and not by their raw text, so two labels written
        // differently still count as repeats when their keys are equal. The first holder keeps its
        // label.
        if (!seen.insert(field_label_key(field.label)).second) {
            std::string label = model::unique_field_label(field.label, kept);
            kept.push_back(label);
            // A field is reported only if its label really changes, so an empty result means there
            // is nothing to rename.
            if (label != field.label) out.emplace_back(field, std::move(label));
        } else {
            kept.push_back(field.label);
        }
    }
    return out;
}

// Needs a transaction held by the caller, since the rename, the commit row and the queued batch
// belong together.
Result<void> rename_field_row(sqlite3* db, std::string_view table_id, std::string_view field_id,
                              std::string_view label, std::int64_t now) {
    auto st = Statement::prepare(db,
                                 "UPDATE local_fields SET label = ?1, updated_at_utc_ms = ?2 "
                                 "WHERE table_id = ?3 AND id = ?4");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, label)) || !(ok = st->bind_int64(2, now)) ||
        !(ok = st->bind_text(3, table_id)) || !(ok = st->bind_text(4, field_id)) ||
        !(ok = st->run())) {
        return ok;
    }
    // An UPDATE that matches no row still succeeds in SQLite, so the change count is what reveals
    // a field that is gone or belongs to another table.
    if (sqlite3_changes(db) != 1) return std::unexpected(StorageError::invalid_value("field"));
    return {};
}

// Shared by adding and inserting, which differ only in the message. The scope names the one table
// and the one new field, so the field's id must be settled before this is called.
Result<CommitRow> prepare_field_added_commit(const StoreHandle& store, std::string message,
                                             std::string_view table_id, const Field& field) {
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {field.id};
    CommitSummary summary;
    summary.fields_added = 1;
    summary.note = clip_commit_text(field.label, field.field_type.kind());
    return prepare_desktop_commit(store, false, std::move(message), CommitKind::field_added,
                                  std::move(scope), std::move(summary), true);
}

}  // namespace

// Works in two passes. The first, outside the transaction, finds out whether a repair is needed
// and which fields the commit covers; the second finds the repeats again inside the transaction
// and renames those. Without repeats the loaded table is returned and nothing is written.
std::expected<TableDefinition, StorageError> repair_duplicate_field_labels(
    const StoreHandle& store, std::string_view table_id) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    auto table = load_existing_table(store, table_id);
    if (!table) return table;
    auto duplicates = relabelled_duplicates(table->fields);
    if (duplicates.empty()) return table;

    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    // The scope is fixed from the first pass and later serves as the list of fields that may be
    // renamed.
    for (const auto& [field, label] : duplicates) scope.field_ids.push_back(field.id);
    CommitSummary summary;
    summary.fields_updated = duplicates.size();
    auto commit =
        prepare_desktop_commit(store, false, "Repair duplicate field labels",
                               CommitKind::field_renamed, scope, std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    const std::string& workspace_id = store.workspace_id();
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    sqlite3* db = store.connection();
    if (auto ok = check_table_in_workspace(db, workspace_id, table_id); !ok) {
        return std::unexpected(ok.error());
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    {
        auto tx = Transaction::begin_or_join(db);
        if (!tx) return std::unexpected(tx.error());
        // The labels are judged again as they stand inside the transaction.
        auto fields = load_table_fields(db, table_id);
        if (!fields) return std::unexpected(fields.error());
        std::vector<std::pair<Field, std::int64_t>> renamed;
        // The loop runs over copies of the fields, so moving field and label out of an entry
        // leaves the loaded list intact.
        for (auto& [field, label] : relabelled_duplicates(*fields)) {
            // A field that became a repeat after the first pass is not in the prepared scope.
            // Renaming it would make the commit cover less than it changed, so the repair is
            // refused instead.
            if (std::find(scope.field_ids.begin(), scope.field_ids.end(), field.id) ==
                scope.field_ids.end()) {
                return std::unexpected(StorageError::invalid_value("commit scope"));
            }
            auto positions = field_view_position(db, table_id, field.id);
            if (!positions) return std::unexpected(positions.error());
            if (auto ok = rename_field_row(db, table_id, field.id, label, *now); !ok) {
                return std::unexpected(ok.error());
            }
            // The label is moved only after the row update has used it. The queued field has to
            // carry the new label, not the one that was loaded.
            field.label = std::move(label);
            renamed.emplace_back(std::move(field), positions->first);
        }
        // If the repeats were gone by the second pass, no commit row is stored and no operation is
        // queued.
        if (!renamed.empty()) {
            Result<void> ok;
            if (!(ok = write_commit(db, workspace_id, *commit)) ||
                !(ok = queue_field_batch(db, *commit, table_id, renamed)) || !(ok = tx->commit())) {
                return std::unexpected(ok.error());
            }
        }
    }
    // Read again once the transaction block has ended, so the caller gets the labels as they are
    // now stored.
    return load_existing_table(store, table_id);
}

// Builds the new field without storing it. The result holds only against the fields passed in, so
// the list should be freshly loaded.
std::expected<Field, StorageError> plan_field_label_and_key(const std::vector<Field>& fields,
                                                            const std::optional<std::string>& label,
                                                            FieldType type) {
    // A missing or blank label falls back to the field count plus one: with three fields the name
    // is Field 4. This name still goes through unique_field_label, because a user may have given
    // it to a column already.
    std::string chosen =
        label && !is_blank(*label) ? *label : "Field " + std::to_string(fields.size() + 1);
    if (auto ok = check_field_label(chosen); !ok) return std::unexpected(ok.error());
    std::vector<std::string> labels;
    std::vector<std::string> keys;
    for (const auto& field : fields) {
        labels.push_back(field.label);
        keys.push_back(field.key);
    }
    std::string unique = model::unique_field_label(chosen, labels);
    // The key is derived from the final label, not from the requested one, so a label changed to
    // avoid a clash also shapes its key.
    auto key = model::unique_field_key(unique, keys, fields.size() + 1);
    if (!key) return std::unexpected(key.error());
    return new_field(std::move(key->id), std::move(key->key), std::move(unique), std::move(type));
}

// Returns a zero-based place in the displayed order. With columns A, B, C and anchor B, inserting
// before gives 1 and after gives 2; after C gives 3, the end of the row.
std::expected<std::int64_t, StorageError> plan_new_field(sqlite3* db, const TableDefinition& table,
                                                         std::string_view anchor_field_id,
                                                         bool after) {
    // The order the user sees: the view the table opens with, not the default one.
    auto columns = opening_view_columns(db, table.id);
    if (!columns) return std::unexpected(columns.error());
    auto order = field_display_positions(table, *columns);
    // Positions need not be consecutive, so the entries are sorted and the index is counted. The
    // stable sort keeps fields with equal positions in the order they came in.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    auto it = std::find_if(order.begin(), order.end(),
                           [&](const auto& entry) { return entry.first == anchor_field_id; });
    // An anchor that is not among the displayed fields is an error; there is no fallback to the
    // end.
    if (it == order.end()) return std::unexpected(StorageError::invalid_value("field"));
    return static_cast<std::int64_t>(it - order.begin()) + (after ? 1 : 0);
}

std::expected<Field, StorageError> add_column(const StoreHandle& store, std::string_view table_id,
                                              const std::optional<std::string>& label,
                                              FieldType type) {
    // Comes first because it may rename fields, and the plan below has to see the new labels.
    auto table = repair_duplicate_field_labels(store, table_id);
    if (!table) return std::unexpected(table.error());
    auto field = plan_field_label_and_key(table->fields, label, std::move(type));
    if (!field) return field;
    auto commit = prepare_field_added_commit(store, "Add column", table_id, *field);
    if (!commit) return std::unexpected(commit.error());
    // The field count serves as the position, one past the last zero-based index, which puts the
    // column at the end.
    if (auto ok = save_field_with_commit(store, store.workspace_id(), table_id, *field,
                                         static_cast<std::int64_t>(table->fields.size()), *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    return field;
}

std::expected<Field, StorageError> insert_column(const StoreHandle& store,
                                                 std::string_view table_id,
                                                 std::string_view anchor_field_id, bool after,
                                                 const std::optional<std::string>& label,
                                                 FieldType type) {
    // Checked before the repair, so a malformed anchor id is turned away before anything is
    // written.
    if (!model::is_valid_identifier(anchor_field_id)) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    auto table = repair_duplicate_field_labels(store, table_id);
    if (!table) return std::unexpected(table.error());
    // The anchor is looked up in the table returned by the repair. The repair changes labels and
    // not ids, so the caller's anchor id still matches.
    auto position = plan_new_field(store.connection(), *table, anchor_field_id, after);
    if (!position) return std::unexpected(position.error());
    auto field = plan_field_label_and_key(table->fields, label, std::move(type));
    if (!field) return field;
    auto commit = prepare_field_added_commit(store, "Insert column", table_id, *field);
    if (!commit) return std::unexpected(commit.error());
    // Receives the anchor and the side as well as the computed position, whereas add_column passes
    // a position alone.
    if (auto ok = insert_field_beside(store, store.workspace_id(), table_id, *field, *position,
                                      anchor_field_id, after, *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    return field;
}

}  // namespace zevadev::storage
