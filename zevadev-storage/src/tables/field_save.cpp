/*
 * Saves one field definition together with its commit and its queued sync operation in a single
 * transaction. Before that it checks that the table belongs to the workspace and that the field is
 * not part of a kit; inside the transaction it settles the label, writes the field, then the
 * commit, then the operation.
 */
#include "zevadev/storage/tables/field_save.hpp"

#include <string>
#include <vector>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

using detail::Result;
using model::StorageError;

std::expected<void, StorageError> save_field_with_commit(const StoreHandle& store,
                                                         std::string_view workspace_id,
                                                         std::string_view table_id,
                                                         const Field& field, std::int64_t position,
                                                         const CommitRow& commit) {
    if (model::trim_white_space(workspace_id).empty()) {
        return std::unexpected(StorageError::empty_value("project"));
    }
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    sqlite3* db = store.connection();
    auto owner = table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    // A table without an owner and a table of another workspace give the same error.
    if (!*owner || **owner != workspace_id) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    auto kit = kit_name_of_field(db, field.id);
    if (!kit) return std::unexpected(kit.error());
    if (*kit) return std::unexpected(StorageError::kit(kKitFieldSentence, **kit));
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // The other labels are read inside the transaction so that two saves cannot both take one.
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    std::vector<std::string> other_labels;
    for (const auto& existing : *fields) {
        // The field's own stored label is left out. Otherwise saving an existing field again under
        // its label would count as a clash and change the label.
        if (existing.id != field.id) other_labels.push_back(existing.label);
    }
    // The label is changed on a copy, and that copy goes to both the table and the queue, so the
    // two cannot differ.
    Field saved = field;
    saved.label = model::unique_field_label(field.label, other_labels);
    Result<void> ok;
    if (!(ok = save_table_field(db, table_id, saved, position, *now)) ||
        !(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_field_upsert(db, commit, table_id, saved, position)) || !(ok = tx->commit())) {
        return ok;
    }
    return {};
}

}  // namespace zevadev::storage
