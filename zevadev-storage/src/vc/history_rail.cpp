#include "zevadev/storage/vc/history_rail.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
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
    if (field == CommitFilterField::table && !filter.table_ids.empty()) return false;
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

// A commit's short id; none when it is gone or does not read.
std::optional<RelatedCommit> related_commit(const StoreHandle& store, std::string_view id) {
    auto st = Statement::prepare(
        store.connection(),
        "SELECT COALESCE(short_id, '') FROM commits WHERE workspace_id = ?1 AND id = ?2");
    if (!st) return std::nullopt;
    for (auto ok : {st->bind_text(1, store.workspace_id()), st->bind_text(2, id)})
        if (!ok) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return RelatedCommit{std::string(id), st->text(0)};
}

// The restore links of each table's changes, read once per table per page from the table's
// stored lineage; a table whose lineage cannot be read has none.
//
// A table's change is based on its previous change, a return to a version on that version;
// what the table holds now is the chain of bases from its newest change. Between two returns
// the chain runs through every change, so it is a few spans of the table's change order, found
// by following the returns back from the newest change. A change outside them is undone by the
// newest return: that return lies on the chain, so every change off the chain lies before it
// and off its own chain.
class RestoreLinks {
public:
    // `floors`: the oldest place each table has on the page. The chain below it decides
    // nothing there, so only the returns from it on are read.
    RestoreLinks(const StoreHandle& store, std::map<std::string, std::int64_t> floors)
        : store_(store), floors_(std::move(floors)) {}

    struct Links {
        std::optional<RelatedCommit> restored_to;
        std::optional<RelatedCommit> undone_by;
    };

    Links find(const std::string& table_id, std::int64_t append_seq, CommitKind kind,
               const std::optional<std::string>& target) {
        Links out;
        if (kind == CommitKind::view_changed || model::trim_white_space(table_id).empty())
            return out;  // no part of a table's versions
        if (kind == CommitKind::reverted_to_version && target)
            out.restored_to = related_commit(store_, *target);
        Table& t = table(table_id);
        if (!t.read) return out;
        const bool current = std::any_of(t.spans.begin(), t.spans.end(), [&](const auto& span) {
            return span.first <= append_seq && append_seq <= span.second;
        });
        if (current || !t.newest_restore) return out;
        if (!t.newest_restore_link)
            t.newest_restore_link = related_commit(store_, *t.newest_restore);
        out.undone_by = t.newest_restore_link;
        return out;
    }

private:
    struct Restore {
        std::int64_t seq = 0;
        std::optional<std::int64_t> target;
    };
    struct Table {
        bool read = false;
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // inclusive, newest first
        std::optional<std::string> newest_restore;
        std::optional<RelatedCommit> newest_restore_link;
    };

    Table& table(const std::string& table_id) {
        auto it = tables_.find(table_id);
        if (it != tables_.end()) return it->second;
        Table& t = tables_[table_id];
        if (auto ok = read(table_id, t); ok) t.read = true;
        return t;
    }

    bool read(const std::string& table_id, Table& t) {
        sqlite3* db = store_.connection();
        auto newest = Statement::prepare(
            db,
            "SELECT max(append_seq) FROM commit_lineage WHERE workspace_id = ?1 AND table_id = ?2");
        if (!newest) return false;
        for (auto ok :
             {newest->bind_text(1, store_.workspace_id()), newest->bind_text(2, table_id)})
            if (!ok) return false;
        auto row = newest->step();
        if (!row || !*row || newest->is_null(0)) return row.has_value();
        std::int64_t p = newest->int64(0);

        const auto floor = floors_.find(table_id);
        const std::int64_t lowest =
            floor == floors_.end() ? std::numeric_limits<std::int64_t>::min() : floor->second;
        auto st = Statement::prepare(
            db,
            "SELECT append_seq, target_seq, commit_id FROM commit_lineage "
            "WHERE workspace_id = ?1 AND table_id = ?2 AND restore = 1 AND append_seq >= ?3 "
            "ORDER BY append_seq DESC");
        if (!st) return false;
        for (auto ok : {st->bind_text(1, store_.workspace_id()), st->bind_text(2, table_id),
                        st->bind_int64(3, lowest)})
            if (!ok) return false;
        std::vector<Restore> restores;  // newest first
        for (;;) {
            auto next = st->step();
            if (!next) return false;
            if (!*next) break;
            if (!t.newest_restore) t.newest_restore = st->text(2);
            restores.push_back(
                {st->int64(0), st->is_null(1) ? std::nullopt : std::optional(st->int64(1))});
        }
        for (;;) {
            // The newest return at or before p: the chain runs from p back to it.
            auto at = std::lower_bound(restores.begin(), restores.end(), p,
                                       [](const Restore& r, std::int64_t v) { return r.seq > v; });
            if (at == restores.end()) {
                t.spans.emplace_back(std::numeric_limits<std::int64_t>::min(), p);
                break;
            }
            t.spans.emplace_back(at->seq, p);
            // A return to a version outside the table's changes (or a stored one that does not
            // lie before it) has no base; a version below the floor is below the page.
            if (!at->target || *at->target >= at->seq || *at->target < lowest) break;
            p = *at->target;
        }
        return true;
    }

    const StoreHandle& store_;
    std::map<std::string, std::int64_t> floors_;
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
    std::map<std::string, std::int64_t> floors;
    for (const auto& c : listed->entries) {
        if (c.scope.table_ids.empty()) continue;
        auto [at, fresh] = floors.try_emplace(c.scope.table_ids.front(), c.append_seq);
        if (!fresh) at->second = std::min(at->second, c.append_seq);
    }
    RestoreLinks links(store, std::move(floors));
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
            auto linked = links.find(*e.table_id, c.append_seq, e.kind, c.scope.job_id);
            e.restored_to = std::move(linked.restored_to);
            e.undone_by = std::move(linked.undone_by);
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
