/*
 * Carries out changes to a table's views and to the column layout of its active view. A change
 * arrives as a variant, and the lambda for its alternative does the storage work or builds the
 * list of mutations to apply. Creating, renaming, duplicating and deleting a view prepare a commit
 * first, while selecting and reordering views do not. After a view command succeeds, the views are
 * read again and returned with the active view's id. The command functions at the end choose the
 * capability and run this work through run_command.
 */
#include "zevadev/desktop_runtime/table/view_commands.hpp"

#include <set>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

// Joins several lambdas into one callable for std::visit. The using declaration brings their call
// operators into one overload set, so the variant's alternative picks the lambda, and an
// alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces one base per lambda, since lambda types have no name that a call site could write.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Only prepares the commit row. The caller has to pass it on to the storage call that makes the
// change, or write it itself as the duplicate does.
std::expected<storage::CommitRow, StorageError> view_commit(const storage::StoreHandle& store,
                                                            std::string message,
                                                            std::string_view table_id) {
    storage::CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    return storage::prepare_desktop_commit(store, false, std::move(message),
                                           storage::CommitKind::view_changed, std::move(scope), {},
                                           false);
}

using model::is_blank;

// Accepts only a complete ordering that names each view of the table exactly once. For views a, b
// and c, the order c, a, b is stored; a, a, b fails at the second a; and a, b fails the size check
// with 2 against 3.
std::expected<void, StorageError> store_view_order(const storage::StoreHandle& store,
                                                   std::string_view table_id,
                                                   const std::vector<std::string>& view_ids) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto views = storage::list_views(store.connection(), table_id);
    if (!views) return std::unexpected(std::move(views.error()));
    // Both sets hold string views into the loaded views and the caller's ids, so neither source
    // may change while the sets are in use.
    std::set<std::string_view> known;
    for (const auto& v : *views) known.insert(v.id);
    std::set<std::string_view> seen;
    for (const auto& id : view_ids) {
        // The insert reports false for an id that is already in the set, which is how a repeat is
        // caught.
        if (!known.contains(id) || !seen.insert(id).second) {
            return std::unexpected(StorageError::invalid_value("view order"));
        }
    }
    // Each id seen is a known one and none repeats, so equal sizes prove that no view was left
    // out.
    if (seen.size() != known.size()) {
        return std::unexpected(StorageError::invalid_value("view order"));
    }
    platform::json::Array array;
    for (const auto& id : view_ids) array.push_back(platform::json::Value::string(id));
    const std::string value =
        platform::json::to_compact(platform::json::Value::array(std::move(array)));
    // The table id is part of the key, so each table keeps its own order.
    const std::string key = "table_view_order:" + std::string(table_id);

    return storage::put_metadata(store.connection(), key, value);
}

// The first `n` code points of `text`.
std::string first_code_points(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    // The call moves the position past one whole code point, so the cut cannot split a multi-byte
    // character. Text shorter than the limit comes back whole.
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) model::next_code_point(text, pos);
    return std::string(text.substr(0, pos));
}

// The limit applies before a number is added. The longest suffix is " 20", three characters, so a
// candidate has at most 64 code points; raising either constant can lengthen the names.
constexpr std::size_t kCopyBaseNameChars = 61;
constexpr int kCopyNameCandidates = 20;

// The whole duplicate runs in one transaction, so a copy never exists without its columns, its
// place as the shown view or its commit.
std::expected<void, StorageError> duplicate_view(const storage::StoreHandle& store,
                                                 std::string_view workspace_id,
                                                 std::string_view table_id,
                                                 std::string_view source_id) {
    // The commit and the timestamp are prepared before the transaction opens, so a failure up to
    // that point has nothing to undo.
    auto commit = view_commit(store, "Duplicate view", table_id);
    if (!commit) return std::unexpected(std::move(commit.error()));
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(std::move(now.error()));
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    sqlite3* db = store.connection();
    if (auto ok = storage::check_table_in_workspace(db, workspace_id, table_id); !ok) return ok;
    // From here on, an early return leaves the transaction uncommitted, so new write steps belong
    // between this line and the final commit.
    auto tx = storage::Transaction::begin(db);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // This runs before the source is looked up, so a default view can be the one that is copied.
    // Being inside the transaction, any view it has to add is kept only together with the copy.
    if (auto ok = storage::ensure_default_view(db, table_id, *now); !ok) return ok;

    auto source = storage::load_view_in_table(db, table_id, source_id);
    if (!source) return std::unexpected(std::move(source.error()));
    // "Copy of " uses 8 of the 61 code points, which leaves room for the first 53 of the source's
    // name.
    const std::string base = first_code_points("Copy of " + source->name, kCopyBaseNameChars);
    std::optional<std::string> name;
    // For a view named Leads the candidates are "Copy of Leads", then "Copy of Leads 2", and so on
    // up to "Copy of Leads 20". The loop stops at the first free one, and if none is free the
    // duplicate fails.
    for (int n = 1; n <= kCopyNameCandidates && !name; ++n) {
        std::string candidate = n == 1 ? base : base + " " + std::to_string(n);
        // The result reads the other way round from the function's name: success means that the
        // name is free. The "view name" error moves on to the next candidate, and a different
        // error ends the duplicate.
        auto taken = storage::view_name_taken(db, table_id, candidate);
        if (taken) {
            name = std::move(candidate);
        } else if (taken.error() != StorageError::invalid_value("view name")) {
            return taken;
        }
    }
    if (!name) return std::unexpected(StorageError::invalid_value("view name"));

    // The filter and sort are handed over as the source's stored JSON text, without being parsed
    // here.
    auto copy =
        storage::insert_view(db, table_id, *name, source->filter_json, source->sort_json, *now);
    if (!copy) return std::unexpected(std::move(copy.error()));
    if (auto ok = storage::copy_view_columns(db, table_id, source->id, copy->id, *now); !ok) {
        return ok;
    }
    // Makes the copy the shown view, so the list read after the command reports it as active.
    if (auto ok = storage::put_active_view(db, table_id, copy->id); !ok) return ok;
    if (auto ok = storage::write_commit(db, workspace_id, *commit); !ok) return ok;
    std::vector<storage::PendingOperation> ops;
    // Built from the inserted row and not from the source, so the queued operation carries the
    // copy's own id and name. It is queued in the same transaction as the commit row, and neither
    // is stored without the other.
    ops.emplace_back(model::build_upsert_view_operation(
        workspace_id, storage::sync_commit_of(*commit), table_id, copy->id, copy->name,
        copy->filter_json, copy->sort_json));
    if (auto ok = storage::queue_commit_operations(db, *commit, std::move(ops)); !ok) return ok;
    return tx->commit();
}

// The pointer refers into the given vector and is valid only while that vector is unchanged. Null
// means that the field has no column row yet.
const storage::ViewColumn* column_of(const std::vector<storage::ViewColumn>& columns,
                                     std::string_view field_id) {
    for (const auto& c : columns) {
        if (c.field_id == field_id) return &c;
    }
    return nullptr;
}

// A width keeps the column's place and visibility; a field without a column row takes its index
// in the table's fields and is shown.
std::expected<storage::SetColumnLayout, StorageError> column_width_entry(
    const ColumnWidth& width, const storage::TableDefinition& table,
    const std::vector<storage::ViewColumn>& columns, std::string_view table_id) {
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        if (table.fields[i].id == width.field_id) {
            index = i;
            break;
        }
    }
    // A width for a field that the table does not have is refused, even if a column row with that
    // id still exists.
    if (!index) return std::unexpected(StorageError::invalid_value("field"));
    // The check must come before the cast to unsigned, where -1 would turn into 4294967295. Zero
    // is accepted.
    if (width.width_px < 0) return std::unexpected(StorageError::invalid_value("column width"));
    const storage::ViewColumn* column = column_of(columns, width.field_id);
    // For example, the third field of the table without a column row gets position 2 and is
    // visible, while one with a row keeps that row's position and visibility.
    return storage::SetColumnLayout{std::string(table_id), width.field_id,
                                    column ? column->position : static_cast<std::int64_t>(*index),
                                    static_cast<std::uint32_t>(width.width_px),
                                    column ? column->visible : true};
}

}  // namespace

// Translates the requested change into mutations and applies them in one storage call at the end.
// An invalid entry returns before that call, so a list with one bad width changes no column.
std::expected<void, StorageError> change_column_layout(const storage::StoreHandle& store,
                                                       std::string_view table_id,
                                                       std::string_view view_id,
                                                       const ColumnLayoutChange& change) {
    sqlite3* db = store.connection();
    auto active = storage::resolve_view_id(db, table_id, std::nullopt);
    if (!active) return std::unexpected(std::move(active.error()));
    // The column reads and the layout entries below carry a table id but no view id, so the
    // caller's view must be the active one. If another view became active in the meantime, the
    // change is refused instead of landing on the wrong view.
    if (*active != view_id) return std::unexpected(StorageError::invalid_value("view"));
    auto table = storage::load_table(store, table_id);
    if (!table) return std::unexpected(std::move(table.error()));
    // The outer result reports a failed load, while an empty inner value means that there is no
    // such table.
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    const std::string workspace_id = store.workspace_id();

    auto mutations = std::visit(
        Overloaded{
            [&](const column_layout::Widths& c)
                -> std::expected<std::vector<storage::TableMutation>, StorageError> {
                std::vector<storage::TableMutation> out;
                // With no widths there is nothing to look up, so the columns are not read.
                if (c.widths.empty()) return out;
                auto columns = storage::opening_view_columns(db, table_id);
                if (!columns) return std::unexpected(std::move(columns.error()));
                for (const auto& width : c.widths) {
                    auto entry = column_width_entry(width, **table, *columns, table_id);
                    if (!entry) return std::unexpected(std::move(entry.error()));
                    out.emplace_back(std::move(*entry));
                }
                return out;
            },
            [&](const column_layout::FieldOrder& c)
                -> std::expected<std::vector<storage::TableMutation>, StorageError> {
                auto columns = storage::opening_view_columns(db, table_id);
                if (!columns) return std::unexpected(std::move(columns.error()));
                // The order comes back as one layout entry per moved or placed column, and widths
                // sent along with it are merged into those entries below.
                auto out = storage::field_order_mutations(**table, *columns, c.field_ids);
                if (!out) return out;
                for (auto& mutation : *out) {
                    // std::get throws if the mutation holds another alternative, so this relies on
                    // the ordering helper producing only layout entries.
                    auto& entry = std::get<storage::SetColumnLayout>(mutation);
                    for (const auto& width : c.widths) {
                        // The first width given for a field wins because the loop breaks after it.
                        // An entry without a matching width keeps the one that the ordering helper
                        // gave it.
                        if (width.field_id != entry.field_id) continue;
                        if (width.width_px < 0) {
                            return std::unexpected(StorageError::invalid_value("column width"));
                        }
                        entry.width_px = static_cast<std::uint32_t>(width.width_px);
                        break;
                    }
                }
                return out;
            },
            [&](const column_layout::Visibility& c)
                -> std::expected<std::vector<storage::TableMutation>, StorageError> {
                if (c.field_ids.empty()) return std::vector<storage::TableMutation>{};
                auto columns = storage::opening_view_columns(db, table_id);
                if (!columns) return std::unexpected(std::move(columns.error()));
                return storage::column_visibility_changes(**table, *columns, c.field_ids,
                                                          c.visible);
            },
        },
        change);
    if (!mutations) return std::unexpected(std::move(mutations.error()));
    // An empty list counts as success and skips the write, for example when no widths or no fields
    // were sent.
    if (mutations->empty()) return {};
    return storage::set_column_layout(db, workspace_id, *mutations);
}

// Pairs the views with the id of the active one. It does not create a default view itself, so a
// caller that needs one must ensure it first, as the list command does.
std::expected<ViewList, StorageError> read_view_list(const storage::StoreHandle& store,
                                                     std::string_view table_id) {
    auto active = storage::resolve_view_id(store.connection(), table_id, std::nullopt);
    if (!active) return std::unexpected(std::move(active.error()));
    auto views = storage::list_views(store.connection(), table_id);
    if (!views) return std::unexpected(std::move(views.error()));
    return ViewList{std::move(*views), std::move(*active)};
}

// Runs one command and then reads the list again, so the reply shows the stored state after the
// change. If the change fails, its error is returned and the list is not read.
std::expected<ViewList, StorageError> run_view_command(const storage::StoreHandle& store,
                                                       std::string_view table_id,
                                                       const ViewCommand& command) {
    const std::string workspace_id = store.workspace_id();
    auto changed = std::visit(
        Overloaded{
            [&](const view_command::Create& c) -> std::expected<void, StorageError> {
                auto commit = view_commit(store, "Create view", table_id);
                if (!commit) return std::unexpected(std::move(commit.error()));
                // The created view is checked only for an error, because the list read at the end
                // already contains it.
                auto view = storage::create_view(store, workspace_id, table_id, c.name, *commit);
                if (!view) return std::unexpected(std::move(view.error()));
                return {};
            },
            [&](const view_command::Rename& c) -> std::expected<void, StorageError> {
                auto commit = view_commit(store, "Rename view", table_id);
                if (!commit) return std::unexpected(std::move(commit.error()));
                auto view =
                    storage::rename_view(store, workspace_id, table_id, c.view_id, c.name, *commit);
                if (!view) return std::unexpected(std::move(view.error()));
                return {};
            },
            [&](const view_command::Duplicate& c) -> std::expected<void, StorageError> {
                // Takes no commit from here, since the duplicate prepares its own and writes it
                // inside its transaction.
                return duplicate_view(store, workspace_id, table_id, c.view_id);
            },
            [&](const view_command::Delete& c) -> std::expected<void, StorageError> {
                auto commit = view_commit(store, "Delete view", table_id);
                if (!commit) return std::unexpected(std::move(commit.error()));
                return storage::delete_view(store, workspace_id, table_id, c.view_id, *commit);
            },
            [&](const view_command::SetActive& c) -> std::expected<void, StorageError> {
                // The default view is ensured first, so it can be selected even when the table had
                // no stored view before.
                if (auto ok = storage::ensure_table_default_view(store.connection(), table_id);
                    !ok) {
                    return ok;
                }
                return storage::set_active_view(store.connection(), table_id, c.view_id);
            },
            [&](const view_command::Reorder& c) -> std::expected<void, StorageError> {
                // The order is kept as workspace metadata and not on the views themselves, and no
                // commit is prepared for it.
                return store_view_order(store, table_id, c.view_ids);
            },
        },
        command);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return read_view_list(store, table_id);
}

std::expected<ViewList, CommandError> list_views_command(OpenWorkspace& workspace,
                                                         const AccessState& access,
                                                         std::string table_id) {
    return run_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) -> std::expected<ViewList, StorageError> {
            // A table without views gets its default one before the read, so even this listing can
            // write to the store.
            if (auto ok = storage::ensure_table_default_view(store.connection(), table_id); !ok) {
                return std::unexpected(std::move(ok.error()));
            }
            return read_view_list(store, table_id);
        });
}

std::expected<ViewList, CommandError> view_command_in_frame(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            std::string table_id,
                                                            ViewCommand command) {
    // Selecting and reordering views count as arranging and need only the Read capability.
    // Creating, renaming, duplicating or deleting a view needs Edit. A new alternative of the
    // command falls under Edit unless it is added here.
    const bool arranging = std::holds_alternative<view_command::SetActive>(command) ||
                           std::holds_alternative<view_command::Reorder>(command);
    return run_command(workspace, access,
                       arranging ? WorkspaceCapability::Read : WorkspaceCapability::Edit,
                       [&](const storage::StoreHandle& store) {
                           return run_view_command(store, table_id, command);
                       });
}

std::expected<void, CommandError> column_layout_command(OpenWorkspace& workspace,
                                                        const AccessState& access,
                                                        std::string table_id, std::string view_id,
                                                        ColumnLayoutChange change) {
    // Layout changes are treated like arranging views, so Read is enough to set widths, order or
    // visibility.
    return run_command(workspace, access, WorkspaceCapability::Read,
                       [&](const storage::StoreHandle& store) {
                           return change_column_layout(store, table_id, view_id, change);
                       });
}

std::expected<void, CommandError> update_view_query_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::optional<std::string> view_id, platform::json::Value filter, platform::json::Value sort) {
    return run_command(workspace, access, WorkspaceCapability::Read,
                       [&](const storage::StoreHandle& store) {
                           std::optional<std::string_view> view;
                           // The string view borrows from the parameter, which lives until this
                           // function returns. Without a view id the empty optional is passed on,
                           // and storage settles which view is meant.
                           if (view_id) view = *view_id;
                           return storage::update_view_query(store, store.workspace_id(), table_id,
                                                             view, filter, sort);
                       });
}

}  // namespace zevadev::desktop_runtime
