#include "zevadev/storage/version_store.hpp"

// Undo merge. With B the version kept with the change C (before it), A the version right after
// it (kept with the next change) and N the live table, an undo that later changes followed is
// merged three ways starting from N: fields and records that C added go, those it removed come
// back at their old place, field definitions C changed and N still holds as A had them return to
// B's, and every cell C changed returns to B's value when N still holds A's. A cell C changed
// that N holds differently (or whose record is gone) is a conflict: listed while unconfirmed,
// given B's value once confirmed. Without A, or when an enrichment result was written since, no
// merge is possible and a confirmed undo rebuilds B.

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
using detail::stored_record_count;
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

std::set<std::string> cell_keys(const VersionRecord& a, const VersionRecord& b) {
    std::set<std::string> keys;
    for (const auto& [id, v] : a.cells) keys.insert(id);
    for (const auto& [id, v] : b.cells) keys.insert(id);
    return keys;
}

struct Merge {
    TableVersion target;
    std::vector<CellRef> conflicts;
};

Merge merge_undo(const TableVersion& before, const TableVersion& after, const TableVersion& now) {
    Merge m{now, {}};
    TableVersion& t = m.target;
    // Fields.
    std::erase_if(t.fields, [&](const Field& f) {
        return find_field(after.fields, f.id) && !find_field(before.fields, f.id);
    });
    for (std::size_t i = 0; i < before.fields.size(); ++i) {
        const Field& b = before.fields[i];
        const Field* a = find_field(after.fields, b.id);
        auto here = std::find_if(t.fields.begin(), t.fields.end(),
                                 [&](const Field& f) { return f.id == b.id; });
        if (a == nullptr && here == t.fields.end()) {
            t.fields.insert(
                t.fields.begin() + static_cast<std::ptrdiff_t>(std::min(i, t.fields.size())), b);
        } else if (a != nullptr && here != t.fields.end() && !(*a == b) && *here == *a) {
            *here = b;
        }
    }
    auto note = [&](const std::string& record_id, const std::string& field_id) {
        m.conflicts.push_back(CellRef{record_id, field_id});
    };
    // Records the change added go.
    for (const auto& id : after.record_ids) {
        if (before.records.contains(id) || !t.records.contains(id)) continue;
        const VersionRecord& a = after.records.at(id);
        const VersionRecord& n = t.records.at(id);
        for (const auto& key : cell_keys(a, n)) {
            if (!same_cell(cell(a, key), cell(n, key))) note(id, key);
        }
        t.records.erase(id);
        std::erase(t.record_ids, id);
    }
    // Records it removed come back; cells it changed return.
    for (std::size_t i = 0; i < before.record_ids.size(); ++i) {
        const std::string& id = before.record_ids[i];
        const VersionRecord& b = before.records.at(id);
        auto a = after.records.find(id);
        if (a == after.records.end()) {
            if (!t.records.contains(id)) {
                t.records.emplace(id, b);
                t.record_ids.insert(t.record_ids.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(i, t.record_ids.size())),
                                    id);
            }
            continue;
        }
        auto n = t.records.find(id);
        for (const auto& key : cell_keys(b, a->second)) {
            const json::Value* want = cell(b, key);
            const json::Value* left = cell(a->second, key);
            if (same_cell(want, left)) continue;
            if (n == t.records.end()) {
                note(id, key);
                continue;
            }
            if (!same_cell(cell(n->second, key), left)) note(id, key);
            set_cell(n->second, key, want);
        }
    }
    return m;
}

}  // namespace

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
    auto count = stored_record_count(db, table_id);
    if (!count) return std::unexpected(count.error());
    if (*count > kMaxVersionedRecords) return sentence(kTooLarge);
    return sentence(kBeforeNotKept);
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
            Merge merge = merge_undo(target, *after, *current);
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
