#include "zevadev/storage/vc/history_rail.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/vc/commit_display.hpp"
#include "zevadev/storage/vc/commit_list.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {
namespace {

using detail::Statement;
using model::StorageError;

constexpr std::string_view kForkPrefix = "Forked from ";

constexpr std::array<std::string_view, kCommitActionTypeCount> kActionKeys = {
    "enrichment", "table_schema", "rows", "views", "imports", "restore", "fork"};
constexpr std::array<std::string_view, kCommitActionTypeCount> kActionLabels = {
    "Enrichment", "Table and schema", "Rows", "Views", "Imports", "Restore and undo", "Forks"};
constexpr std::array<std::string_view, kCommitSurfaceCount> kSurfaceKeys = {
    "desktop", "agent", "api", "mcp", "cloud_worker"};
constexpr std::array<std::string_view, kCommitSurfaceCount> kSurfaceLabels = {"UI", "Agent", "API",
                                                                              "MCP", "Cloud"};

struct Read {
    TableHistoryCommit entry;           // id and kind; a restore's short id
    std::optional<std::string> target;  // a restore's version (the commit it went back to)
};

bool is_local_actor(std::string_view id) {
    for (auto local : {"local", "user_local", "local_user", "agent_local", "desktop_local"})
        if (id == local) return true;
    return false;
}

// "Local user" for the device's own ids, else the id's words capitalised (agent_codex gives
// Agent Codex); the rail names actors by its own rule and sorts the options by this label.
std::string actor_sort_label(std::string_view id) {
    if (is_local_actor(id)) return "Local user";
    std::string out;
    bool start = true;
    for (char c : id) {
        if (c == '_' || c == '-') {
            start = true;
            continue;
        }
        if (start && !out.empty()) out += ' ';
        out += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        start = false;
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The table's changes as far as their restore links need them, newest first, at most
// kMaxLaterChanges, view changes left out. Read from the list rows alone, in the order the
// workspace received them; only a restore reads its commit, for its short id and the version
// it went back to.
std::expected<std::vector<Read>, StorageError> read_lineage(const StoreHandle& store,
                                                            std::string_view table_id) {
    auto st = Statement::prepare(
        store.connection(),
        "SELECT m.commit_id, m.kind = 'reverted_to_version', "
        "CASE WHEN m.kind = 'reverted_to_version' THEN (SELECT COALESCE(c.short_id, '') "
        "FROM commits AS c WHERE c.workspace_id = m.workspace_id AND c.id = m.commit_id) END, "
        "CASE WHEN m.kind = 'reverted_to_version' THEN (SELECT CASE WHEN json_valid(c.scope_json) "
        "THEN json_extract(c.scope_json, '$.job_id') END FROM commits AS c "
        "WHERE c.workspace_id = m.workspace_id AND c.id = m.commit_id) END "
        "FROM commit_table_scope AS s CROSS JOIN commit_list_metadata AS m "
        "ON m.commit_id = s.commit_id AND m.workspace_id = s.workspace_id "
        "WHERE s.workspace_id = ?1 AND s.table_id = ?2 AND m.kind <> 'view_changed' "
        "ORDER BY m.append_seq DESC LIMIT ?3");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, store.workspace_id()), st->bind_text(2, table_id),
                    st->bind_int64(3, static_cast<std::int64_t>(kMaxLaterChanges))}) {
        if (!ok) return std::unexpected(ok.error());
    }
    std::vector<Read> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        Read r;
        r.entry.commit_id = st->text(0);
        if (st->int64(1) != 0) {
            r.entry.kind = CommitKind::reverted_to_version;
            r.entry.short_id = st->text(2);
            r.target = st->optional_text(3);
        } else {
            r.entry.kind = CommitKind::manual_edit_batch;  // only restores are told apart
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Undone-by links over the table's changes, `reads` newest first. The newest restore lies on
// what the table holds now, so its lineage is part of the current one: every change outside
// the current lineage lies before it and outside its lineage, and is undone by it. One walk
// of the current lineage is therefore enough.
void link_undone(std::vector<Read>& reads) {
    std::vector<Read*> changes(reads.size());  // oldest first
    for (std::size_t i = 0; i < reads.size(); ++i) changes[reads.size() - 1 - i] = &reads[i];
    const auto newest_restore = std::find_if(reads.begin(), reads.end(), [](const Read& r) {
        return r.entry.kind == CommitKind::reverted_to_version;
    });
    if (newest_restore == reads.end()) return;
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) position[changes[i]->entry.commit_id] = i;
    std::vector<bool> current(changes.size(), false);
    for (std::size_t p = changes.size() - 1; !current[p];) {
        current[p] = true;
        const Read& r = *changes[p];
        if (r.entry.kind == CommitKind::reverted_to_version) {
            if (!r.target) break;
            auto at = position.find(*r.target);
            if (at == position.end()) break;
            p = at->second;
        } else {
            if (p == 0) break;
            --p;
        }
    }
    const RelatedCommit undoer{newest_restore->entry.commit_id, newest_restore->entry.short_id};
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (!current[i]) changes[i]->entry.undone_by = undoer;
}

// The name of a table of the workspace; none once it is gone.
std::expected<std::optional<std::string>, StorageError> table_name(const StoreHandle& store,
                                                                   std::string_view table_id) {
    auto st = Statement::prepare(
        store.connection(), "SELECT name FROM local_tables WHERE workspace_id = ?1 AND id = ?2");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, store.workspace_id()), st->bind_text(2, table_id)})
        if (!ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(st->text(0));
}

// A facet's own conditions are left out of the filter its values are counted under; the
// table's own rail keeps its table, only the workspace list counts per table.
CommitListFilter facet_filter(const CommitListFilter& filter, CommitFilterField field) {
    CommitListFilter others = filter;
    std::erase_if(others.conditions,
                  [&](const CommitFilterCondition& c) { return c.field == field; });
    if (field == CommitFilterField::table) others.table_ids.clear();
    return others;
}

bool counts_under_whole_filter(const CommitListFilter& filter, CommitFilterField field) {
    if (field == CommitFilterField::table) return false;  // counted over the scope rows
    return std::none_of(filter.conditions.begin(), filter.conditions.end(),
                        [&](const CommitFilterCondition& c) {
                            return c.field == field && !c.values.empty();
                        });
}

// The total and each facet's values among the commits the filter lists with that facet's own
// conditions left out, counted in SQL: the total and every facet without conditions of its own
// in one scan, each other facet in a scan of its own.
std::expected<std::vector<CommitFacetOption>, StorageError> facet_options(
    const StoreHandle& store, const CommitListFilter& filter,
    std::initializer_list<CommitFilterField> fields, std::uint64_t& total) {
    std::vector<CommitFilterField> shared;
    for (auto field : fields)
        if (counts_under_whole_filter(filter, field)) shared.push_back(field);
    auto whole = count_commits_by_facets(store, store.workspace_id(), filter, shared);
    if (!whole) return std::unexpected(whole.error());
    total = whole->total;
    std::vector<CommitFacetOption> out;
    for (auto field : fields) {
        std::vector<std::pair<std::string, std::uint64_t>> own;
        const std::vector<std::pair<std::string, std::uint64_t>>* counts = &own;
        if (auto at = std::find(shared.begin(), shared.end(), field); at != shared.end()) {
            counts = &whole->by_facet[static_cast<std::size_t>(at - shared.begin())];
        } else {
            auto read = count_commits_by_facet(store, store.workspace_id(),
                                               facet_filter(filter, field), field);
            if (!read) return std::unexpected(read.error());
            own = std::move(*read);
        }
        std::vector<CommitFacetOption> options;
        std::map<std::string, std::size_t> at;
        auto add = [&](const std::string& value, std::uint64_t n) {
            auto [it, fresh] = at.try_emplace(value, options.size());
            if (fresh) options.push_back({value, {}, 0, field});
            options[it->second].count += n;
        };
        for (const auto& [value, n] : *counts) {
            if (!value.empty()) add(value, n);
        }
        // A ticked value that no commit has any more is still offered, with no commits.
        for (const auto& c : filter.conditions)
            if (c.field == field)
                for (const auto& v : c.values) add(v, 0);
        for (auto& o : options) {
            std::size_t rank = 0;
            switch (field) {
                case CommitFilterField::actor:
                    o.label = actor_sort_label(o.value);
                    break;
                case CommitFilterField::action_type:
                    rank = static_cast<std::size_t>(
                        std::find(kActionKeys.begin(), kActionKeys.end(), o.value) -
                        kActionKeys.begin());
                    if (rank < kActionLabels.size()) o.label = std::string(kActionLabels[rank]);
                    break;
                case CommitFilterField::surface:
                    rank = static_cast<std::size_t>(
                        std::find(kSurfaceKeys.begin(), kSurfaceKeys.end(), o.value) -
                        kSurfaceKeys.begin());
                    if (rank < kSurfaceLabels.size()) o.label = std::string(kSurfaceLabels[rank]);
                    break;
                case CommitFilterField::table: {
                    auto name = table_name(store, o.value);
                    if (!name) return std::unexpected(name.error());
                    o.label = name->value_or("Deleted table");
                    break;
                }
                default:
                    o.label = o.value;
                    break;
            }
        }
        // Values outside the fixed tables of their field are not offered.
        std::erase_if(options, [](const CommitFacetOption& o) { return o.label.empty(); });
        auto key = [&](const CommitFacetOption& o) {
            if (field == CommitFilterField::action_type)
                return std::pair<std::size_t, std::string>(
                    std::find(kActionKeys.begin(), kActionKeys.end(), o.value) -
                        kActionKeys.begin(),
                    "");
            if (field == CommitFilterField::surface)
                return std::pair<std::size_t, std::string>(
                    std::find(kSurfaceKeys.begin(), kSurfaceKeys.end(), o.value) -
                        kSurfaceKeys.begin(),
                    "");
            return std::pair<std::size_t, std::string>(0, lower(o.label));
        };
        std::stable_sort(options.begin(), options.end(),
                         [&](const auto& a, const auto& b) { return key(a) < key(b); });
        for (auto& o : options) out.push_back(std::move(o));
    }
    return out;
}

}  // namespace

std::string_view commit_action_type_key(CommitActionType type) noexcept {
    return kActionKeys[static_cast<std::size_t>(type) % kCommitActionTypeCount];
}
std::string_view commit_action_type_label(CommitActionType type) noexcept {
    return kActionLabels[static_cast<std::size_t>(type) % kCommitActionTypeCount];
}
std::string_view commit_surface_key(CommitSurface surface) noexcept {
    return kSurfaceKeys[static_cast<std::size_t>(surface) % kCommitSurfaceCount];
}
std::string_view commit_surface_label(CommitSurface surface) noexcept {
    return kSurfaceLabels[static_cast<std::size_t>(surface) % kCommitSurfaceCount];
}

std::string_view commit_sort_field_label(CommitSortField field) noexcept {
    switch (field) {
        case CommitSortField::time:
            return "Time";
        case CommitSortField::table:
            return "Table";
        case CommitSortField::actor:
            return "Actor";
        case CommitSortField::action_type:
            return "Action type";
    }
    return "Time";
}

std::string_view commit_filter_field_label(CommitFilterField field) noexcept {
    switch (field) {
        case CommitFilterField::actor:
            return "Actor";
        case CommitFilterField::action_type:
            return "Action type";
        case CommitFilterField::enrichment:
            return "Enrichment";
        case CommitFilterField::table:
            return "Table";
        case CommitFilterField::surface:
            return "Surface";
    }
    return "Actor";
}

CommitActionType commit_action_type(CommitKind kind, std::string_view message,
                                    bool has_provider) noexcept {
    using K = CommitKind;
    switch (kind) {
        case K::provider_results_applied:
            return CommitActionType::enrichment;
        case K::field_added:
        case K::field_deleted:
            return has_provider ? CommitActionType::enrichment : CommitActionType::table_schema;
        case K::table_created:
            return message.starts_with(kForkPrefix) ? CommitActionType::fork
                                                    : CommitActionType::table_schema;
        case K::table_renamed:
        case K::table_deleted:
        case K::field_renamed:
        case K::field_type_changed:
            return CommitActionType::table_schema;
        case K::manual_edit_batch:
        case K::sync_applied:
            return CommitActionType::rows;
        case K::view_changed:
            return CommitActionType::views;
        case K::import_applied:
        case K::list_import_applied:
            return CommitActionType::imports;
        case K::local_undo:
        case K::reverted_to_version:
            return CommitActionType::restore;
    }
    return CommitActionType::rows;
}

CommitSurface commit_surface(const model::CommitSource& source) noexcept {
    using K = model::CommitSource::Kind;
    switch (source.kind) {
        case K::Desktop:
            return CommitSurface::desktop;
        case K::Agent:
            return CommitSurface::agent;
        case K::Api:
            return CommitSurface::api;
        case K::Mcp:
            return CommitSurface::mcp;
        case K::CloudWorker:
            return CommitSurface::cloud_worker;
    }
    return CommitSurface::desktop;
}

namespace {

// The restore links of each table's changes, read once per table per page; a table whose
// history cannot be read has none. A restore's own version is read when a page shows it.
class RestoreLinks {
public:
    explicit RestoreLinks(const StoreHandle& store) : store_(store) {}

    const TableHistoryCommit* find(const std::string& table_id, const std::string& commit_id) {
        auto it = tables_.find(table_id);
        if (it == tables_.end()) {
            Table t;
            if (!model::trim_white_space(table_id).empty()) {
                if (auto lineage = read_lineage(store_, table_id)) {
                    t.reads = std::move(*lineage);
                    link_undone(t.reads);
                    for (auto& r : t.reads) t.by_id[r.entry.commit_id] = &r;
                }
            }
            it = tables_.emplace(table_id, std::move(t)).first;
        }
        auto at = it->second.by_id.find(commit_id);
        if (at == it->second.by_id.end()) return nullptr;
        Read& r = *at->second;
        if (r.target && !r.entry.restored_to) {
            // A failed or empty read leaves the link out.
            auto commit = load_commit(store_.connection(), *r.target);
            if (commit && *commit) r.entry.restored_to = {(*commit)->id, (*commit)->short_id};
            r.target.reset();
        }
        return &r.entry;
    }

private:
    struct Table {
        std::vector<Read> reads;
        std::unordered_map<std::string_view, Read*> by_id;
    };
    const StoreHandle& store_;
    std::map<std::string, Table> tables_;
};

// Each table's fields, read once per page; a table whose fields do not read has none.
class TableFields {
public:
    explicit TableFields(const StoreHandle& store) : store_(store) {}
    const std::vector<Field>& of(const std::string& table_id) {
        auto it = tables_.find(table_id);
        if (it == tables_.end()) {
            auto read = load_table_fields(store_.connection(), table_id);
            it = tables_.emplace(table_id, read ? std::move(*read) : std::vector<Field>{}).first;
        }
        return it->second;
    }

private:
    const StoreHandle& store_;
    std::map<std::string, std::vector<Field>> tables_;
};

bool names_field(CommitKind kind) {
    return kind == CommitKind::field_added || kind == CommitKind::field_deleted ||
           kind == CommitKind::provider_results_applied;
}

// A field that still exists is named as it is now (a later rename shows), and an enrichment
// column's rows name its provider when the commit did not.
void describe_by_current_field(TableHistoryCommit& e, const Field& field) {
    if (auto note = clip_commit_text(field.label, field.field_type.kind()))
        e.summary.note = std::move(*note);
    if (const auto* config = field.field_type.if_enrichment();
        config && !e.provider_id && !config->provider_id.empty())
        e.provider_id = config->provider_id;
}

std::expected<TableHistoryPage, StorageError> history_page(
    const StoreHandle& store, CommitListFilter filter, const std::optional<std::string>& cursor,
    std::size_t limit, std::initializer_list<CommitFilterField> facet_fields) {
    auto checked = check_commit_list_filter(std::move(filter));
    if (!checked) return std::unexpected(checked.error());
    auto listed = list_commits(store, store.workspace_id(), limit, cursor, *checked);
    if (!listed) return std::unexpected(listed.error());
    TableHistoryPage page;
    // Later pages keep the first page's total and choices.
    if (!cursor) {
        auto facets = facet_options(store, *checked, facet_fields, page.total);
        if (!facets) return std::unexpected(facets.error());
        page.facets = std::move(*facets);
    }
    RestoreLinks links(store);
    TableFields fields(store);
    page.next_cursor = std::move(listed->next_cursor);
    page.has_more = listed->has_more;
    for (auto& c : listed->entries) {
        TableHistoryCommit e;
        e.commit_id = std::move(c.id);
        e.short_id = std::move(c.short_id);
        e.message = std::move(c.message);
        e.kind = c.kind;
        e.actor_id = std::move(c.actor_id);
        e.source = std::move(c.source);
        e.provider_id = std::move(c.scope.provider_id);
        e.summary = std::move(c.summary);
        e.created_at_utc_ms = c.created_at_utc_ms;
        if (!c.scope.table_ids.empty()) e.table_id = c.scope.table_ids.front();
        e.action_type = commit_action_type(e.kind, e.message, e.provider_id.has_value());
        if (names_field(e.kind) && e.table_id && !c.scope.field_ids.empty())
            if (const Field* field = find_field_by_id(fields.of(*e.table_id),
                                                      c.scope.field_ids.front()))
                describe_by_current_field(e, *field);
        if (e.table_id) {
            if (const auto* linked = links.find(*e.table_id, e.commit_id)) {
                e.restored_to = linked->restored_to;
                e.undone_by = linked->undone_by;
            }
        }
        page.entries.push_back(std::move(e));
    }
    return page;
}

}  // namespace

std::expected<TableHistoryPage, StorageError> list_table_commits(const StoreHandle& store,
                                                                 std::string_view table_id,
                                                                 const TableHistoryQuery& query,
                                                                 std::size_t limit) {
    if (model::trim_white_space(table_id).empty())
        return std::unexpected(StorageError::empty_value("table"));
    CommitListFilter filter;
    filter.table_ids = {std::string(table_id)};
    filter.conditions = query.conditions;
    filter.sort = query.sort.field;
    filter.ascending = query.sort.ascending;
    filter.include_minor = true;
    auto page = history_page(store, std::move(filter), query.cursor, limit,
                             {CommitFilterField::actor, CommitFilterField::action_type,
                              CommitFilterField::enrichment, CommitFilterField::surface});
    if (!page) return page;
    // The rail lists one table: a change that names it first or later links within it.
    for (auto& e : page->entries) e.table_id = std::string(table_id);
    return page;
}

std::expected<TableHistoryPage, StorageError> list_workspace_commits(
    const StoreHandle& store, const WorkspaceHistoryQuery& query, std::size_t limit) {
    CommitListFilter filter;
    filter.conditions = query.conditions;
    filter.sort = query.sort.field;
    filter.ascending = query.sort.ascending;
    filter.search = query.search;
    filter.since_utc_ms = query.since_utc_ms;
    filter.until_utc_ms = query.until_utc_ms;
    filter.include_minor = true;
    return history_page(
        store, std::move(filter), query.cursor, limit,
        {CommitFilterField::actor, CommitFilterField::action_type, CommitFilterField::enrichment,
         CommitFilterField::table, CommitFilterField::surface});
}

}  // namespace zevadev::storage
