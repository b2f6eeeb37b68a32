/*
 * Carries out the edits a user makes in the grid, such as writing, choosing and clearing cells and
 * adding or deleting rows, and counts rows. Each command accepts a local connection and refuses
 * any other with the read-only preview error. The work is a lambda that run_command calls with a
 * store handle under the required capability: Edit for the changes, Read for the count. A change
 * that succeeds is followed by a change notice, sent after the lambda has returned; a failed one
 * sends none.
 */
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

#include <algorithm>
#include <memory>

#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/implied_cells.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/field_save.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/row_selections.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {

using model::StorageError;

namespace {

// Runs the body in the frame of a local connection; a preview refuses before anything is read.
template <class Body>
auto in_frame(const WorkspaceConnection& connection, WorkspaceCapability capability, Body&& body)
    -> CommandResult<Body> {
    // The only way past this check is a LocalConnection, so the body can rely on having a local
    // store.
    const auto* local = std::get_if<LocalConnection>(&connection);
    if (!local) return std::unexpected(CommandError(user_errors::kCloudPreviewReadOnly));
    // The connection is const, so run_command is given a copy of the workspace.
    OpenWorkspace workspace = local->workspace;
    return run_command(workspace, *local->access, capability, std::forward<Body>(body));
}

// Does nothing for a connection that is not local. Callers invoke it after a successful command,
// so listeners are not told of changes that did not happen.
void notify(const WorkspaceConnection& connection) {
    if (const auto* local = std::get_if<LocalConnection>(&connection))
        notify_change(local->workspace);
}

// The pointer refers to an element of fields and dangles once that vector is reassigned or
// resized; null means no match.
const storage::Field* find_field(const std::vector<storage::Field>& fields,
                                 std::string_view field_id) {
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const storage::Field& f) { return f.id == field_id; });
    return it == fields.end() ? nullptr : &*it;
}

// The form in which option names are compared: " Done " and "done" give the same key, so they
// count as one option.
std::string choice_key(std::string_view name) {
    return model::unicode_lower(model::trim_white_space(name));
}

// Adds the named option to the select field unless one of that name exists; the option's id.
std::expected<std::string, StorageError> ensure_choice(const storage::StoreHandle& store,
                                                       const std::string& table_id,
                                                       const std::vector<storage::Field>& fields,
                                                       const storage::Field& field,
                                                       const std::string& name,
                                                       model::FieldType& stored_type) {
    // The field must be an element of fields itself and not a copy, because its position is worked
    // out from its address further down. stored_type is written only when an option is added; if
    // the name already exists, it keeps the caller's value.
    const auto& choices = field.field_type.select_config().choices;
    const std::string key = choice_key(name);
    for (const auto& choice : choices)
        if (choice_key(choice.name) == key) return choice.id;
    const std::string trimmed(model::trim_white_space(name));
    // Checked after trimming, so a name of spaces cannot become an option.
    if (trimmed.empty()) return std::unexpected(StorageError::invalid_value("choice name"));
    model::SelectConfig config = field.field_type.select_config();
    model::SelectChoice added;
    added.id = model::new_prefixed_id("choice");
    added.name = trimmed;
    // Taken before the new option is appended, so colors go round in tens: the first option gets
    // 0, the tenth 9 and the eleventh 0 again.
    added.color = static_cast<model::ChoiceColor>(config.choices.size() % 10);
    config.choices.push_back(added);
    // Starts from a copy of the field so that everything but its type is saved back as it was.
    storage::Field updated = field;
    // Rebuilds the type in the kind the field already has, so adding an option never turns a
    // single select into a multi select.
    updated.field_type = field.field_type.kind() == model::FieldType::Kind::SingleSelect
                             ? model::FieldType::single_select(std::move(config))
                             : model::FieldType::multi_select(std::move(config));
    // The distance from the start of the vector is the field's index, so saving with it keeps the
    // column where it is.
    const auto position = static_cast<std::int64_t>(&field - fields.data());
    storage::CommitScope scope;
    scope.table_ids = {table_id};
    scope.field_ids = {field.id};
    auto commit = storage::prepare_desktop_commit(
        store, false, "Add option", storage::CommitKind::manual_edit_batch, scope, {}, true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok = storage::save_field_with_commit(store, store.workspace_id(), table_id, updated,
                                                  position, *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    stored_type = updated.field_type;
    return added.id;
}

}  // namespace

// Writes the cell from raw text and leaves its interpretation to storage. The result carries the
// stored value, which need not equal the text typed in.
std::expected<CellTextWritten, CommandError> update_cell_from_text_command(
    const WorkspaceConnection& connection, std::string record_id, std::string field_id,
    std::string text) {
    auto result = in_frame(
        connection, WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) -> std::expected<CellTextWritten, StorageError> {
            // Read before the write, so a failure here returns while the cell is still untouched.
            auto settings = storage::read_regional_settings(store);
            if (!settings) return std::unexpected(std::move(settings.error()));
            auto updated = storage::update_cell(store, record_id, field_id,
                                                model::CellInput::raw_text(std::move(text)));
            if (!updated) return std::unexpected(std::move(updated.error()));
            return CellTextWritten{std::move(updated->table_id), std::move(updated->value),
                                   std::move(*settings)};
        });
    if (result) notify(connection);
    return result;
}

// Sets a select cell to the given options and, when create_name is present, to one more that is
// added to the field if needed. The option is saved first and the cell second, each with a commit
// of its own.
std::expected<CellChoicesWritten, CommandError> update_cell_choices_command(
    const WorkspaceConnection& connection, std::string record_id, std::string field_id,
    std::vector<std::string> choice_ids, std::optional<std::string> create_name) {
    auto result = in_frame(
        connection, WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) -> std::expected<CellChoicesWritten, StorageError> {
            if (!model::is_valid_identifier(record_id))
                return std::unexpected(StorageError::invalid_value("record"));
            auto table_id = storage::record_table_id(store.connection(), record_id);
            if (!table_id) return std::unexpected(std::move(table_id.error()));
            auto fields = storage::load_table_fields(store.connection(), *table_id);
            if (!fields) return std::unexpected(std::move(fields.error()));
            const storage::Field* field = find_field(*fields, field_id);
            // Refuses an unknown field and one that is not a select, since the code below relies
            // on a select config.
            if (!field || !field->field_type.if_select())
                return std::unexpected(StorageError::invalid_value("field"));
            const bool multi = field->field_type.kind() == model::FieldType::Kind::MultiSelect;
            // Copied now because ensure_choice may replace it with a type that has the new option,
            // and the caller gets that type back.
            model::FieldType stored_type = field->field_type;
            std::vector<std::string> ids;
            // Drops repeats and keeps the first of each, so a, b, a becomes a, b.
            for (auto& id : choice_ids)
                if (std::find(ids.begin(), ids.end(), id) == ids.end())
                    ids.push_back(std::move(id));
            if (create_name) {
                auto id =
                    ensure_choice(store, *table_id, *fields, *field, *create_name, stored_type);
                if (!id) return std::unexpected(std::move(id.error()));
                // A single select holds one option, so the named one replaces whatever was passed
                // in choice_ids.
                if (!multi) ids.clear();
                // The name may match an existing option that is already chosen, in which case it
                // is not added again.
                if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
                // Reloads the fields so that the cell write sees the new option. This assignment
                // invalidates the field pointer, so nothing below may use it; multi and
                // stored_type were taken earlier for that reason.
                fields = storage::load_table_fields(store.connection(), *table_id);
                if (!fields) return std::unexpected(std::move(fields.error()));
            }
            // Stays at its default when no option is left, which is how an empty choice list
            // clears the cell.
            model::CellValue value;
            if (multi) {
                if (!ids.empty()) value = model::cell_value_from_texts(ids);
            } else if (!ids.empty()) {
                // If several ids arrive for a single select, the last one wins: from a, b the cell
                // gets b.
                value = model::CellValue::text(ids.back());
            }
            storage::CommitSummary summary;
            summary.rows_updated = 1;
            summary.cells_updated = 1;
            auto commit = storage::prepare_desktop_commit(
                store, false, "Update cell", storage::CommitKind::manual_edit_batch,
                storage::commit_scope_for_field(*table_id, field_id), summary, true);
            if (!commit) return std::unexpected(std::move(commit.error()));
            if (auto ok = storage::write_cell_update(store, store.workspace_id(), *table_id,
                                                     *fields, record_id, field_id, value, *commit);
                !ok) {
                return std::unexpected(std::move(ok.error()));
            }
            return CellChoicesWritten{std::move(*table_id), std::move(value),
                                      std::move(stored_type)};
        });
    if (result) notify(connection);
    return result;
}

// Hands the pairs to storage in one call and drops its success value, as callers need just success
// or failure.
std::expected<void, CommandError> clear_cells_command(
    const WorkspaceConnection& connection, std::string table_id,
    std::vector<std::pair<std::string, std::string>> cells) {
    auto result =
        in_frame(connection, WorkspaceCapability::Edit, [&](const storage::StoreHandle& store) {
            return storage::clear_cells(store, table_id, cells);
        });
    if (!result) return std::unexpected(std::move(result.error()));
    notify(connection);
    return {};
}

// Deletes either the listed rows or the rows that match a filter, and returns the number storage
// reports as deleted.
std::expected<std::uint64_t, CommandError> delete_rows_command(
    const WorkspaceConnection& connection, std::string table_id, RowScope scope) {
    auto result = in_frame(
        connection, WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) -> std::expected<std::uint64_t, StorageError> {
            std::vector<std::string> ids;
            if (auto* rows = std::get_if<RowScope::Rows>(&scope.scope)) {
                // Tested before the ids are moved, so a list above the limit is refused whole and
                // no row is deleted. A list of exactly kMaxDeleteRowIds passes.
                if (rows->record_ids.size() > kMaxDeleteRowIds)
                    return std::unexpected(StorageError::invalid_value("records"));
                ids = std::move(rows->record_ids);
                // An empty list is a success with count 0 and does not reach storage.
                if (ids.empty()) return std::uint64_t{0};
                auto deleted = storage::delete_rows(store, table_id, ids);
                if (!deleted) return std::unexpected(std::move(deleted.error()));
                return deleted->deleted;
            }
            // Here the caller names no ids; storage picks the rows from the filter, the sorts and
            // the shown value.
            const auto& all = std::get<RowScope::AllMatching>(scope.scope);
            auto deleted =
                storage::delete_selected_rows(store, table_id, all.filter, all.sorts, all.shown);
            if (!deleted) return std::unexpected(std::move(deleted.error()));
            return deleted->deleted;
        });
    if (result) notify(connection);
    return result;
}

// Adds a row filled with the cell values the filter implies, so that it has a chance to appear in
// the filtered grid, and reports whether the filter matches more rows than before.
std::expected<AddedRow, CommandError> add_row_command(const WorkspaceConnection& connection,
                                                      std::string table_id,
                                                      query::FilterSpec filter) {
    auto result =
        in_frame(connection, WorkspaceCapability::Edit,
                 [&](const storage::StoreHandle& store) -> std::expected<AddedRow, StorageError> {
                     auto table = storage::load_table(store, table_id);
                     if (!table) return std::unexpected(std::move(table.error()));
                     if (!*table) return std::unexpected(StorageError::invalid_value("table"));
                     const auto cells = query::filter_implied_cells(filter.root, (*table)->fields);
                     // Called once before and once after the insert. Only the total of the page is
                     // used, and a failure of either count fails the command.
                     auto count = [&] {
                         return storage::read_record_ids_page(store, table_id, filter, {}, 1, 0);
                     };
                     auto before = count();
                     if (!before) return std::unexpected(std::move(before.error()));
                     auto added = storage::add_row(store, table_id, cells);
                     if (!added) return std::unexpected(std::move(added.error()));
                     auto after = count();
                     if (!after) return std::unexpected(std::move(after.error()));
                     // With 4 matching rows before and 5 after, the flag is true; if the count
                     // stays at 4, the row was added but the filter does not show it, and the flag
                     // is false.
                     return AddedRow{std::move(*added), after->total > before->total};
                 });
    if (!result) return result;
    notify(connection);
    // Reached after a successful insert only, so failed attempts are not counted as added rows.
    telemetry::capture_event_if_enabled(telemetry::events::RowsAdded{1});
    return result;
}

// Needs no more than the Read capability and sends no change notice, since nothing is written.
std::expected<TableRowCounts, CommandError> count_table_rows(const WorkspaceConnection& connection,
                                                             std::string table_id,
                                                             query::FilterSpec filter) {
    const auto* local = std::get_if<LocalConnection>(&connection);
    if (!local) return std::unexpected(CommandError(user_errors::kCloudPreviewReadOnly));
    OpenWorkspace workspace = local->workspace;
    return run_command(
        workspace, *local->access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) -> std::expected<TableRowCounts, StorageError> {
            auto total = storage::read_record_ids_page(store, table_id, {}, {}, 1, 0);
            if (!total) return std::unexpected(std::move(total.error()));
            // Both counts start at the table's total, which is already right when there is no
            // filter. For 40 rows of which 12 match, the second query then lowers matching to 12;
            // with an empty filter it stays 40 and that query is saved.
            TableRowCounts counts{total->total, total->total};
            if (!query::filter_group_is_empty(filter.root)) {
                auto matching = storage::read_record_ids_page(store, table_id, filter, {}, 1, 0);
                if (!matching) return std::unexpected(std::move(matching.error()));
                counts.matching = matching->total;
            }
            return counts;
        });
}

}  // namespace zevadev::desktop_runtime
