#include "zevadev/storage/version_store.hpp"

// Undo merge. With B the version kept with the change (before it), A the version right after it
// (kept with the next change) and C the live table, an undo that later changes followed is merged
// item by item (fields, records, cells): what the change left alone keeps its live state, what it
// touched goes back to B, and a touched item whose live state is no longer A's is a conflict:
// listed while unconfirmed, given B's state once confirmed. The views are B's. Without A, or when
// an enrichment result was written since, no merge is possible and a confirmed undo rebuilds B.

#include <algorithm>
#include <set>

#include "vc/version_internals.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::find_commit;
using detail::names_table;
using detail::Result;
using detail::StoredCommit;
using detail::table_changes;
using detail::version_kept;
using model::is_blank;
using model::StorageError;

namespace {

const json::Value* cell(const VersionRecord& record, std::string_view field_id) {
    for (const auto& [id, value] : record.cells) {
        if (id == field_id) return value.is_null() ? nullptr : &value;
    }
    return nullptr;
}

bool same_cell(const json::Value* a, const json::Value* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
}

void set_cell(VersionRecord& record, const std::string& field_id, const json::Value* value) {
    record.fields_text.reset();
    for (auto& [id, v] : record.cells) {
        if (id == field_id) {
            v = value ? *value : json::Value::null();
            return;
        }
    }
    if (value) record.cells.emplace_back(field_id, *value);
}

const Field* find_field(const std::vector<Field>& fields, std::string_view id) {
    for (const auto& f : fields) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

std::set<std::string> cell_keys(const VersionRecord* a, const VersionRecord* b,
                                const VersionRecord* c) {
    std::set<std::string> keys;
    for (const VersionRecord* r : {a, b, c}) {
        if (r == nullptr) continue;
        for (const auto& [id, v] : r->cells) {
            if (!v.is_null()) keys.insert(id);
        }
    }
    return keys;
}

void remove_cell(VersionRecord& record, const std::string& field_id) {
    auto it = std::find_if(record.cells.begin(), record.cells.end(),
                           [&](const auto& c) { return c.first == field_id; });
    if (it == record.cells.end()) return;
    record.fields_text.reset();
    // The last cell takes the removed cell's place.
    if (it + 1 != record.cells.end()) *it = std::move(record.cells.back());
    record.cells.pop_back();
}

// The live record equals the one right after the change: the same cells with equal values.
bool same_record(const VersionRecord& c, const VersionRecord& a) {
    if (c.cells.size() != a.cells.size()) return false;
    for (const auto& [id, value] : c.cells) {
        auto it = std::find_if(a.cells.begin(), a.cells.end(),
                               [&](const auto& other) { return other.first == id; });
        if (it == a.cells.end() || !(it->second == value)) return false;
    }
    return c.fields_text.has_value() == a.fields_text.has_value() &&
           (!c.fields_text || *c.fields_text == *a.fields_text);
}

template <class T>
const T* find_in(const std::map<std::string, T>& items, const std::string& id) {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
}


}  // namespace

namespace detail {

// Three ways, item by item: an item the change left alone (before equals after) keeps its live
// state; one it touched goes back to before, a conflict when the live state is no longer the
// state right after the change. The views are the ones from before.
UndoMerge merge_undo_state(const TableVersion& before, const TableVersion& after,
                           const TableVersion& now) {
    UndoMerge m;
    TableVersion& t = m.target;
    auto note = [&](const std::string& record_id, const std::string& field_id) {
        m.conflicts.push_back(CellRef{record_id, field_id});
    };
    // Fields, by id.
    std::set<std::string> field_ids;
    for (const auto* fields : {&before.fields, &after.fields, &now.fields}) {
        for (const auto& f : *fields) field_ids.insert(f.id);
    }
    std::map<std::string, const Field*> chosen;
    for (const auto& id : field_ids) {
        const Field* b = find_field(before.fields, id);
        const Field* a = find_field(after.fields, id);
        const Field* c = find_field(now.fields, id);
        auto same = [](const Field* x, const Field* y) {
            return x == nullptr || y == nullptr ? x == y : *x == *y;
        };
        if (same(b, a)) {
            chosen[id] = c;
        } else {
            chosen[id] = b;
            if (!same(c, a)) note("", id);
        }
    }
    std::set<std::string> placed;
    for (const auto* fields : {&before.fields, &now.fields}) {
        for (const auto& f : *fields) {
            const Field* pick = chosen[f.id];
            if (pick != nullptr && placed.insert(f.id).second) t.fields.push_back(*pick);
        }
    }
    // Records: before's order, then the live order, then after's, each id once.
    std::set<std::string> seen;
    for (const auto* order : {&before.record_ids, &now.record_ids, &after.record_ids}) {
        for (const auto& id : *order) {
            if (!seen.insert(id).second) continue;
            const VersionRecord* b = find_in(before.records, id);
            const VersionRecord* a = find_in(after.records, id);
            const VersionRecord* c = find_in(now.records, id);
            std::optional<VersionRecord> kept;
            if (b == nullptr && a == nullptr) {
                if (c != nullptr) kept = *c;
            } else if (b == nullptr) {  // the change added it
                if (c == nullptr || !same_record(*c, *a)) note(id, "");
            } else if (a == nullptr) {  // the change deleted it
                if (c != nullptr) note(id, "");
                kept = *b;
            } else if (c != nullptr) {
                kept = *c;
                for (const auto& key : cell_keys(b, a, c)) {
                    const json::Value* want = cell(*b, key);
                    const json::Value* left = cell(*a, key);
                    if (same_cell(want, left)) continue;
                    if (!same_cell(cell(*c, key), left)) note(id, key);
                    if (want != nullptr) {
                        set_cell(*kept, key, want);
                    } else {
                        remove_cell(*kept, key);
                    }
                }
            }
            if (kept) {
                t.record_ids.push_back(id);
                t.records.emplace(id, std::move(*kept));
            }
        }
    }
    t.views = before.views;
    return m;
}

}  // namespace detail

std::expected<TableUndoState, StorageError> table_undo_state(const StoreHandle& store,
                                                             std::string_view table_id) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto changes =
        table_changes(store.connection(), store.workspace_id(), table_id, -1, kMaxLaterChanges + 1);
    if (!changes) return std::unexpected(changes.error());
    TableUndoState state;
    // Only the most recent undo can be redone: a redo is an undo of an undo, and redoing it in
    // turn would undo the change again.
    if (!changes->empty() && changes->front().row.kind == CommitKind::local_undo) {
        const auto& reverted_id = changes->front().row.scope.job_id;
        const bool is_redo =
            reverted_id && std::any_of(changes->begin(), changes->end(), [&](const auto& c) {
                return c.row.id == *reverted_id && c.row.kind == CommitKind::local_undo;
            });
        if (!is_redo) state.redo_commit_id = changes->front().row.id;
    }
    // An undo that is itself not undone cancels the change it reverted.
    std::set<std::string> reverted;
    for (const auto& change : *changes) {
        if (reverted.contains(change.row.id)) continue;
        if (change.row.kind == CommitKind::local_undo) {
            if (change.row.scope.job_id) reverted.insert(*change.row.scope.job_id);
            continue;
        }
        // A table's creation is not undone; deleting the table is its own command. Enrichment
        // results and changes without a kept version cannot be undone, and they hide the older
        // changes: undoing those would skip over them.
        if (change.row.kind == CommitKind::table_created ||
            change.row.kind == CommitKind::provider_results_applied) {
            break;
        }
        auto kept = version_kept(store.connection(), store.workspace_id(), change.row.id, table_id);
        if (!kept) return std::unexpected(kept.error());
        if (*kept) state.undo_commit_id = change.row.id;
        break;
    }
    return state;
}

std::expected<std::optional<std::string>, StorageError> undo_blocker(const StoreHandle& store,
                                                                     std::string_view table_id,
                                                                     std::string_view commit_id) {
    using namespace version_sentences;
    sqlite3* db = store.connection();
    auto commit = find_commit(db, commit_id);
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) return std::unexpected(StorageError::invalid_value("commit"));
    const CommitRow& row = (*commit)->row;
    auto sentence = [](std::string_view s) { return std::optional<std::string>{std::string(s)}; };
    if (!names_table(row, table_id)) return sentence(kNotThisTable);
    if (row.kind == CommitKind::provider_results_applied) return sentence(kEnrichmentNotKept);
    auto kept = version_kept(db, store.workspace_id(), row.id, table_id);
    if (!kept) return std::unexpected(kept.error());
    if (*kept) return std::optional<std::string>{};
    if (detail::commit_durability_tier(row.kind, row.message, (*commit)->tier_summary) !=
        detail::DurabilityTier::primary) {
        return sentence(kNotSignificant);
    }
    auto too_large = table_exceeds_snapshot_limit(store, table_id);
    if (!too_large) return std::unexpected(too_large.error());
    return sentence(*too_large ? kTooLarge : kBeforeNotKept);
}

std::expected<RevertOutcome, StorageError> revert_table_change(const StoreHandle& store,
                                                               std::string_view table_id,
                                                               std::string_view commit_id,
                                                               bool confirmed) {
    using namespace version_sentences;
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (is_blank(commit_id)) return std::unexpected(StorageError::empty_value("commit"));
    sqlite3* db = store.connection();
    auto commit = find_commit(db, commit_id);
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) return std::unexpected(StorageError::invalid_value("commit"));
    const CommitRow& row = (*commit)->row;
    auto refuse = [](std::string_view s) { return RevertOutcome{RevertRefused{std::string(s)}}; };
    if (!names_table(row, table_id)) return refuse(kNotThisTable);
    auto writing = table_has_active_enrichment(store, table_id);
    if (!writing) return std::unexpected(writing.error());
    if (*writing) return refuse(kRunWriting);
    auto before = read_kept_version(store, row.id, table_id);
    if (!before) return std::unexpected(before.error());
    if (!*before) {
        auto blocker = undo_blocker(store, table_id, commit_id);
        if (!blocker) return std::unexpected(blocker.error());
        return refuse(blocker->value_or(std::string(kBeforeNotKept)));
    }
    auto later =
        table_changes(db, store.workspace_id(), table_id, (*commit)->rowid, kMaxLaterChanges + 1);
    if (!later) return std::unexpected(later.error());
    if (later->size() > kMaxLaterChanges) return refuse(kTooManyLater);
    auto current = load_table_version(store, table_id);
    if (!current) return std::unexpected(current.error());

    TableVersion target = std::move(**before);
    if (!later->empty()) {
        bool mergeable = std::none_of(later->begin(), later->end(), [](const StoredCommit& c) {
            return c.row.kind == CommitKind::provider_results_applied;
        });
        std::optional<TableVersion> after;
        if (mergeable) {
            auto kept = read_kept_version(store, later->front().row.id, table_id);
            if (!kept) return std::unexpected(kept.error());
            after = std::move(*kept);
            mergeable = after.has_value();
        }
        if (mergeable) {
            detail::UndoMerge merge = detail::merge_undo_state(target, *after, *current);
            if (!merge.conflicts.empty() && !confirmed) {
                if (merge.conflicts.size() > kMaxConfirmationItems)
                    merge.conflicts.resize(kMaxConfirmationItems);
                return RevertOutcome{RevertNeedsConfirmation{std::move(merge.conflicts), {}}};
            }
            target = std::move(merge.target);
        } else if (!confirmed) {
            RevertNeedsConfirmation ask;
            for (const auto& change : *later) {
                if (ask.later_messages.size() == kMaxConfirmationItems) break;
                ask.later_messages.push_back(change.row.message);
            }
            return RevertOutcome{std::move(ask)};
        }
    }
    // The prefix must not push a long message past the commit's 240 bytes.
    constexpr std::string_view kUndoPrefix = "Undo: ";
    std::string message =
        row.kind == CommitKind::local_undo
            ? std::string("Redo")
            : std::string(kUndoPrefix) +
                  std::string(model::cut_at_char_boundary(row.message, 240 - kUndoPrefix.size()));
    auto applied = apply_table_schema_change(store, table_id, row.id, std::move(message),
                                             CommitKind::local_undo, *current, target);
    if (!applied) return std::unexpected(applied.error());
    return RevertOutcome{RevertApplied{std::move(*applied)}};
}

}  // namespace zevadev::storage
