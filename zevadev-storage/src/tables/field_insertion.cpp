/*
 * Adds and updates table fields while keeping field positions, view columns, the commit row and
 * the sync queue in step. Both ways of adding a single field meet in insert_field, which checks
 * its input, opens a gap, saves the field and then records and queues the change in one
 * transaction. save_field_batch follows the same pattern for several fields but shifts nothing,
 * because its entries may only keep their place or go to the end. The remaining functions read
 * positions or work out a new column order.
 */
#include "zevadev/storage/tables/field_insertion.hpp"

#include <algorithm>
#include <set>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/promote.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

using model::is_blank;

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A table that does not exist and one that belongs to another workspace give the same error, so
// the caller cannot tell them apart.
std::expected<void, StorageError> check_table_owner(sqlite3* db, std::string_view workspace_id,
                                                    std::string_view table_id) {
    auto owner = table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner || **owner != workspace_id)
        return std::unexpected(StorageError::invalid_value("table"));
    return {};
}

// Shared by both position updates, so each statement passed in must number its parameters alike:
// ?1 table, ?2 first position, ?3 delta, ?4 time. Their order within the SQL text does not matter.
Result<void> shift(sqlite3* db, const char* sql, std::string_view table_id, std::int64_t from,
                   std::int64_t delta, std::int64_t now_utc_ms) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    // Each step stores its result in `ok` and tests it at once, so the chain stops at the first
    // failure with that error still in hand.
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_int64(2, from)) ||
        !(ok = st->bind_int64(3, delta)) || !(ok = st->bind_int64(4, now_utc_ms))) {
        return ok;
    }
    return st->run();
}

}  // namespace

// Actor, workspace and time are taken from the commit and not read afresh, so the queued operation
// agrees with the commit it belongs to.
model::SyncOperation field_upsert_operation(const CommitRow& commit, std::string_view table_id,
                                            const Field& field, std::int64_t position) {
    model::SyncOperation op;
    op.workspace_id = commit.workspace_id;
    op.table_id = std::string(table_id);
    op.actor_id = commit.actor_id;
    op.commit_id = commit.id;
    op.created_at_utc_ms = commit.created_at_utc_ms;
    // The position is raised to at least 0 before the cast, because -1 as an unsigned 64-bit
    // number would become a huge position.
    op.payload.payload = model::sync_payload::UpsertField{
        std::string(table_id),
        field.id,
        field.key,
        field.label,
        field.field_type,
        static_cast<std::uint64_t>(std::max<std::int64_t>(position, 0))};
    return op;
}

namespace {
// Stored as width_px, and used only for columns placed beside an anchor.
constexpr std::uint32_t kInsertedColumnWidth = 180;
}  // namespace

// Gives the field a column next to the anchor in each view that has a column for the anchor. Views
// without one end up with no column for the field, since its earlier placements are deleted in all
// views. It therefore has to run after the field is saved, or the default placement would come
// back.
std::expected<void, StorageError> place_view_columns_beside(sqlite3* db, std::string_view table_id,
                                                            std::string_view anchor_id,
                                                            std::string_view field_id, bool after,
                                                            std::int64_t now_utc_ms) {
    const std::int64_t now = now_utc_ms;
    // Limited to one view, because the anchor can stand at a different position in each of them.
    auto shift = Statement::prepare(
        db,
        "UPDATE local_view_columns SET position = position + 1, updated_at_utc_ms = ?1 "
        "WHERE table_id = ?2 AND view_id = ?3 AND position >= ?4");
    auto insert = Statement::prepare(
        db,
        "INSERT INTO local_view_columns (table_id, view_id, field_id, width_px, visible, "
        "position, updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)");
    auto anchors = Statement::prepare(db,
                                      "SELECT view_id, position FROM local_view_columns "
                                      "WHERE table_id = ?1 AND field_id = ?2 ORDER BY view_id");
    if (!shift) return std::unexpected(shift.error());
    if (!insert) return std::unexpected(insert.error());
    if (!anchors) return std::unexpected(anchors.error());
    Result<void> ok;
    if (!(ok = anchors->bind_text(1, table_id)) || !(ok = anchors->bind_text(2, anchor_id))) {
        return ok;
    }
    // The field writer's default placement is replaced by the one beside the anchor.
    auto unplace = Statement::prepare(
        db, "DELETE FROM local_view_columns WHERE table_id = ?1 AND field_id = ?2");
    if (!unplace) return std::unexpected(unplace.error());
    // Removing the old rows before the inserts below keeps the field from having two columns in
    // the same view.
    if (!(ok = unplace->bind_text(1, table_id)) || !(ok = unplace->bind_text(2, field_id)) ||
        !(ok = unplace->run())) {
        return ok;
    }
    // The anchors are read to the end before anything is moved. The loop below changes the same
    // table, and SQLite does not define whether an open SELECT sees rows changed under it.
    std::vector<std::pair<std::string, std::int64_t>> placed;
    for (;;) {
        auto row = anchors->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        placed.emplace_back(anchors->text(0), anchors->int64(1));
    }
    for (const auto& [view_id, position] : placed) {
        // With the anchor at 3, `after` gives slot 4 and moves only the columns behind the anchor.
        // Otherwise the slot is 3, and the anchor itself moves to 4.
        const std::int64_t slot = after ? position + 1 : position;
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so both
        // are reset for each view.
        shift->reset();
        insert->reset();
        // The shift has to run before the insert, or the new column would be pushed along with the
        // others.
        if (!(ok = shift->bind_int64(1, now)) || !(ok = shift->bind_text(2, table_id)) ||
            !(ok = shift->bind_text(3, view_id)) || !(ok = shift->bind_int64(4, slot)) ||
            !(ok = shift->run()) || !(ok = insert->bind_text(1, table_id)) ||
            !(ok = insert->bind_text(2, view_id)) || !(ok = insert->bind_text(3, field_id)) ||
            !(ok = insert->bind_int64(4, kInsertedColumnWidth)) ||
            !(ok = insert->bind_int64(5, slot)) || !(ok = insert->bind_int64(6, now)) ||
            !(ok = insert->run())) {
            return ok;
        }
    }
    return {};
}

std::expected<std::int64_t, StorageError> count_table_fields(sqlite3* db,
                                                             std::string_view table_id) {
    auto st = Statement::prepare(db, "SELECT count(*) FROM local_fields WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    // count(*) returns one row even when nothing matches, so only the error is tested; an unknown
    // table counts as 0.
    if (auto row = st->step(); !row) return std::unexpected(row.error());
    return st->int64(0);
}

// Moves the fields from `from` onward. With `from` 2 and `delta` 1, positions 0, 1, 2, 3 become 0,
// 1, 3, 4, and 2 is free for a new field.
std::expected<void, StorageError> shift_field_positions(sqlite3* db, std::string_view table_id,
                                                        std::int64_t from, std::int64_t delta,
                                                        std::int64_t now_utc_ms) {
    return shift(db,
                 "UPDATE local_fields SET position = position + ?3, "
                 "updated_at_utc_ms = ?4 WHERE "
                 "table_id = ?1 AND position >= ?2",
                 table_id, from, delta, now_utc_ms);
}

// Applies the same starting position to every view of the table. That fits only when the views
// follow the field order, which is why insert_field leaves it out when there is an anchor.
std::expected<void, StorageError> shift_view_column_positions(sqlite3* db,
                                                              std::string_view table_id,
                                                              std::int64_t from, std::int64_t delta,
                                                              std::int64_t now_utc_ms) {
    return shift(db,
                 "UPDATE local_view_columns SET position = position + ?3, "
                 "updated_at_utc_ms = ?4 "
                 "WHERE table_id = ?1 AND position >= ?2",
                 table_id, from, delta, now_utc_ms);
}

// The field's own label is left out of the comparison, so saving a field again under its present
// name does not clash with itself.
std::string unique_label_among_fields(std::string_view wanted, const std::vector<Field>& fields,
                                      std::string_view self_id) {
    std::vector<std::string> labels;
    for (const auto& field : fields) {
        if (field.id != self_id) labels.push_back(field.label);
    }
    return model::unique_field_label(wanted, labels);
}

// An empty optional means the field is in no kit instance. An empty string means it is in one
// whose kit has no row in `kits`; coalesce keeps that case from turning into a NULL name, so
// callers still see the field as owned.
std::expected<std::optional<std::string>, StorageError> kit_name_of_field(
    sqlite3* db, std::string_view field_id) {
    auto st = Statement::prepare(db,
                                 "SELECT coalesce((SELECT k.name FROM kits AS k "
                                 "WHERE k.id = i.kit_id LIMIT 1), '') FROM "
                                 "kit_instance_fields AS f JOIN kit_instances AS i "
                                 "ON i.id = f.instance_id WHERE "
                                 "f.field_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, field_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
}

std::expected<void, StorageError> queue_field_upsert(sqlite3* db, const CommitRow& commit,
                                                     std::string_view table_id, const Field& field,
                                                     std::int64_t position) {
    return queue_commit_operations(db, commit,
                                   {field_upsert_operation(commit, table_id, field, position)});
}

// All entries go to the queue in one call and in their given order, under the same commit.
std::expected<void, StorageError> queue_field_batch(
    sqlite3* db, const CommitRow& commit, std::string_view table_id,
    const std::vector<std::pair<Field, std::int64_t>>& entries) {
    std::vector<PendingOperation> ops;
    for (const auto& [field, position] : entries) {
        ops.emplace_back(field_upsert_operation(commit, table_id, field, position));
    }
    return queue_commit_operations(db, commit, std::move(ops));
}

namespace {

struct Anchor {
    // Only a view of the caller's string, which has to stay alive until insert_field returns.
    std::string_view field_id;
    bool after = false;
};

// Without an anchor every view's columns at or after `position` move up one; with one, each
// view places the field beside the anchor by its own order.
std::expected<void, StorageError> insert_field(const StoreHandle& store,
                                               std::string_view workspace_id,
                                               std::string_view table_id, Field field,
                                               std::int64_t position, const CommitRow& commit,
                                               std::optional<Anchor> anchor) {
    // Argument checks come first, then those that read the database, and the writes start only
    // after all of them pass.
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (auto ok = validate_new_field(field); !ok) return ok;
    if (auto ok = check_field_added_commit(commit, table_id, field.id); !ok) return ok;
    sqlite3* db = store.connection();
    if (auto ok = check_table_owner(db, workspace_id, table_id); !ok) return ok;
    auto count = count_table_fields(db, table_id);
    if (!count) return std::unexpected(count.error());
    // A position equal to the count appends. With 5 fields, 0 to 5 are accepted, while 6 would
    // leave position 5 empty.
    if (position < 0 || position > *count) {
        return std::unexpected(StorageError::invalid_value("field position"));
    }
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    // Changed before anything is written, so the stored row and the queued operation carry the
    // same label.
    field.label = unique_label_among_fields(field.label, *fields, field.id);
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    Result<void> ok;
    // The order matters. The gap is opened before the save, or the new field would be shifted as
    // well; the placement beside an anchor follows the save, because it replaces the columns the
    // save creates. The commit row and the queue entry come last and use the same label and
    // position that were stored.
    if (!(ok = shift_field_positions(db, table_id, position, 1, *now)) ||
        (!anchor && !(ok = shift_view_column_positions(db, table_id, position, 1, *now))) ||
        !(ok = save_table_field(db, table_id, field, position, *now)) ||
        (anchor && !(ok = place_view_columns_beside(db, table_id, anchor->field_id, field.id,
                                                    anchor->after, *now))) ||
        !(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_field_upsert(db, commit, table_id, field, position))) {
        return ok;
    }
    // Reached only when every step above succeeded.
    return tx->commit();
}

}  // namespace

std::expected<void, StorageError> insert_field_at(const StoreHandle& store,
                                                  std::string_view workspace_id,
                                                  std::string_view table_id, Field field,
                                                  std::int64_t position, const CommitRow& commit) {
    return insert_field(store, workspace_id, table_id, std::move(field), position, commit,
                        std::nullopt);
}

// The anchor decides only where the field stands in views. `position` is still its place among the
// table's fields and has to be in range.
std::expected<void, StorageError> insert_field_beside(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id, Field field,
    std::int64_t position, std::string_view anchor_field_id, bool after, const CommitRow& commit) {
    return insert_field(store, workspace_id, table_id, std::move(field), position, commit,
                        Anchor{anchor_field_id, after});
}

// Saves new and changed fields under a single commit and returns batch.group once everything is
// written. An entry for a known id replaces that field, and an unknown id adds one. Labels may be
// changed on the way to keep them unique.
std::expected<std::any, StorageError> save_field_batch(const StoreHandle& store,
                                                       std::string_view table_id,
                                                       FieldBatch batch) {
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    for (const auto& entry : batch.entries) scope.field_ids.push_back(entry.first.id);
    CommitSummary summary;
    summary.fields_added = batch.added_count;
    // The sizes are unsigned, so an added_count above the number of entries would wrap around.
    // With 3 entries and a count of 5, min makes this 3 - 3 = 0.
    summary.fields_updated =
        batch.entries.size() - std::min(batch.added_count, batch.entries.size());
    auto commit =
        prepare_desktop_commit(store, false, batch.message, batch.kind, scope, summary, true);
    if (!commit) return std::unexpected(commit.error());

    const std::string& workspace_id = store.workspace_id();
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (batch.entries.empty() || batch.entries.size() > kMaxFieldBatch) {
        return std::unexpected(StorageError::invalid_value("fields"));
    }
    // The scope was filled from this batch above; this confirms that the prepared commit still
    // names the table and, below, each field.
    if (!contains(commit->scope.table_ids, table_id)) {
        return std::unexpected(StorageError::invalid_value("commit scope"));
    }
    for (const auto& entry : batch.entries) {
        if (!contains(commit->scope.field_ids, entry.first.id)) {
            return std::unexpected(StorageError::invalid_value("commit scope"));
        }
    }
    sqlite3* db = store.connection();
    if (auto ok = check_table_owner(db, workspace_id, table_id); !ok)
        return std::unexpected(ok.error());
    // One kit field refuses the whole batch, and this is settled before any row is written.
    for (const auto& entry : batch.entries) {
        auto kit = kit_name_of_field(db, entry.first.id);
        if (!kit) return std::unexpected(kit.error());
        if (*kit) return std::unexpected(StorageError::kit(kKitFieldSentence, **kit));
    }
    // A running picture of the table. Each accepted entry is applied to it, so later entries are
    // checked against the labels and positions that earlier ones leave behind.
    auto working = load_table_fields(db, table_id);
    if (!working) return std::unexpected(working.error());
    std::set<std::string> used;
    for (auto& [field, position] : batch.entries) {
        // insert reports false for an id already seen, so a field can appear only once in a batch.
        if (!used.insert(field.id).second)
            return std::unexpected(StorageError::invalid_value("field"));
        auto it = std::find_if(working->begin(), working->end(),
                               [&](const Field& f) { return f.id == field.id; });
        // A known field has to keep its index. For a new one the search ends at end(), so the
        // distance is the current size. In a table of 3 fields, two new entries must ask for
        // positions 3 and 4, in that order.
        auto expected = static_cast<std::int64_t>(it - working->begin());
        if (position != expected)
            return std::unexpected(StorageError::invalid_value("field position"));
        // Writes the adjusted label back into the batch, from which the rows and the queued
        // operations are both made.
        field.label = unique_label_among_fields(field.label, *working, field.id);
        if (it != working->end())
            *it = field;
        else
            working->push_back(field);
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Copied only now, so that check_table_fields sees the final labels. It is given all the
    // fields together, before the first of them is saved.
    std::vector<Field> fields;
    for (const auto& entry : batch.entries) fields.push_back(entry.first);
    Result<void> ok;
    if (!(ok = check_table_fields(db, table_id, fields))) return std::unexpected(ok.error());
    for (const auto& [field, position] : batch.entries) {
        if (!(ok = save_table_field(db, table_id, field, position, *now))) {
            return std::unexpected(ok.error());
        }
    }
    // The transaction is committed last, after the commit row and the queue entries are in place.
    if (!(ok = write_commit(db, workspace_id, *commit)) ||
        !(ok = queue_field_batch(db, *commit, table_id, batch.entries)) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return std::move(batch.group);
}

// Writes nothing itself; it checks the requested order and returns the mutations that would
// produce it.
std::expected<std::vector<TableMutation>, StorageError> field_order_mutations(
    const TableDefinition& table, const std::vector<ViewColumn>& columns,
    const std::vector<std::string>& field_ids) {
    std::set<std::string_view> table_ids;
    for (const auto& field : table.fields) table_ids.insert(field.id);
    // Equal sizes together with the two tests below make the list a permutation of the table's
    // fields, so neither a missing nor a foreign id gets through.
    if (field_ids.size() != table_ids.size()) {
        return std::unexpected(StorageError::invalid_value("field order"));
    }
    // Every field exactly once: a list naming one field twice would leave another
    // unplaced.
    std::set<std::string_view> seen;
    for (const auto& id : field_ids) {
        if (!table_ids.contains(id) || !seen.insert(id).second) {
            return std::unexpected(StorageError::invalid_value("field order"));
        }
    }
    return column_layout_for_field_order(table, columns, field_ids);
}

// Returns the field's position in the table first and its column position second, for the view
// that resolve_view_id picks when none is named.
std::expected<std::pair<std::int64_t, std::int64_t>, StorageError> field_view_position(
    sqlite3* db, std::string_view table_id, std::string_view field_id) {
    auto view = resolve_view_id(db, table_id, std::nullopt);
    if (!view) return std::unexpected(view.error());
    // A field without a column in that view repeats its table position, so 4 gives the pair 4 and
    // 4. The view condition has to stay in the ON clause; in WHERE it would drop such a field
    // altogether.
    auto st = Statement::prepare(db,
                                 "SELECT f.position, coalesce(c.position, "
                                 "f.position) FROM local_fields AS f LEFT JOIN "
                                 "local_view_columns AS c ON c.table_id = "
                                 "f.table_id AND c.view_id = ?3 AND c.field_id = "
                                 "f.id WHERE f.table_id = ?1 AND f.id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, field_id)) ||
        !(ok = st->bind_text(3, *view))) {
        return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // No row means that this table has no field with the id.
    if (!*row) return std::unexpected(StorageError::invalid_value("field"));
    return std::pair{st->int64(0), st->int64(1)};
}

// Keeps the order of the table's fields and does not sort by position. A field without a column
// falls back to its index, so numbers can repeat: for a, b, c with only b placed, at 0, the result
// is 0, 0, 2.
std::vector<std::pair<std::string, std::int64_t>> field_display_positions(
    const TableDefinition& table, const std::vector<ViewColumn>& columns) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        // The first column found for a field decides, so `columns` should come from a single view.
        auto it = std::find_if(columns.begin(), columns.end(), [&](const ViewColumn& c) {
            return c.field_id == table.fields[i].id;
        });
        out.emplace_back(table.fields[i].id,
                         it != columns.end() ? it->position : static_cast<std::int64_t>(i));
    }
    return out;
}

}  // namespace zevadev::storage
