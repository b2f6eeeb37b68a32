#include "zevadev/storage/vc/history_rail.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {
namespace {

using detail::Statement;
using model::StorageError;

constexpr std::size_t kMaxConditions = 16;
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
    TableHistoryCommit entry;
    std::int64_t rowid = 0;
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

// The commit's value of a filter field ("" when it has none).
std::string field_value(const TableHistoryCommit& e, CommitFilterField field,
                        std::string_view table_id) {
    switch (field) {
        case CommitFilterField::actor:
            return e.actor_id;
        case CommitFilterField::action_type:
            return std::string(commit_action_type_key(e.action_type));
        case CommitFilterField::enrichment:
            return e.provider_id.value_or("");
        case CommitFilterField::table:
            return std::string(table_id);
        case CommitFilterField::surface:
            return std::string(commit_surface_key(commit_surface(e.source)));
    }
    return {};
}

bool matches(const TableHistoryCommit& e, const std::vector<CommitFilterCondition>& conditions,
             std::optional<CommitFilterField> left_out, std::string_view table_id) {
    for (const auto& c : conditions) {
        if (c.values.empty() || c.field == left_out) continue;
        const std::string value = field_value(e, c.field, table_id);
        const bool in = std::find(c.values.begin(), c.values.end(), value) != c.values.end();
        if (in != (c.op == CommitFilterOperator::is_one_of)) return false;
    }
    return true;
}

std::expected<void, StorageError> validate(const TableHistoryQuery& query) {
    if (query.conditions.size() > kMaxConditions)
        return std::unexpected(StorageError::invalid_value("commit conditions"));
    for (const auto& c : query.conditions) {
        for (const auto& v : c.values) {
            switch (c.field) {
                case CommitFilterField::actor:
                    if (!detail::is_long_id(v))
                        return std::unexpected(StorageError::invalid_value("commit actor"));
                    break;
                case CommitFilterField::enrichment:
                    if (!detail::is_long_id(v))
                        return std::unexpected(StorageError::invalid_value("commit provider"));
                    break;
                case CommitFilterField::table:
                    if (!detail::is_long_id(v))
                        return std::unexpected(StorageError::invalid_value("commit table"));
                    break;
                case CommitFilterField::action_type:
                    if (std::find(kActionKeys.begin(), kActionKeys.end(), v) == kActionKeys.end())
                        return std::unexpected(StorageError::invalid_value("commit action type"));
                    break;
                case CommitFilterField::surface:
                    if (std::find(kSurfaceKeys.begin(), kSurfaceKeys.end(), v) ==
                        kSurfaceKeys.end())
                        return std::unexpected(StorageError::invalid_value("commit surface"));
                    break;
            }
        }
    }
    return {};
}

std::optional<model::CommitSource> source_of(std::string_view key,
                                             const std::optional<std::string>& provider) {
    using K = model::CommitSource::Kind;
    model::CommitSource s;
    if (key == "desktop") {
        s.kind = K::Desktop;
    } else if (key == "agent") {
        s.kind = K::Agent;
        if (provider) s.provider = model::parse_agent_provider_kind(*provider);
    } else if (key == "api") {
        s.kind = K::Api;
    } else if (key == "mcp") {
        s.kind = K::Mcp;
    } else if (key == "cloud_worker") {
        s.kind = K::CloudWorker;
    } else {
        return std::nullopt;
    }
    return s;
}

std::expected<std::vector<Read>, StorageError> read_table_commits(const StoreHandle& store,
                                                                  std::string_view table_id) {
    auto st = Statement::prepare(
        store.connection(),
        "SELECT rowid, id, COALESCE(short_id, ''), message, kind_json, scope_json, summary_json, "
        "created_at_utc_ms, actor_id, "
        "CASE WHEN json_type(source_json) = 'object' THEN 'agent' "
        "ELSE json_extract(source_json, '$') END, "
        "json_extract(source_json, '$.agent.provider'), "
        "COALESCE(json_extract(summary_json, '$.outcomes_found'), 0), "
        "COALESCE(json_extract(summary_json, '$.outcomes_empty'), 0), "
        "COALESCE(json_extract(summary_json, '$.outcomes_skipped'), 0), "
        "COALESCE(json_extract(summary_json, '$.outcomes_needs_review'), 0), "
        "COALESCE(json_extract(summary_json, '$.outcomes_failed'), 0), "
        "COALESCE(json_extract(summary_json, '$.duplicates_removed'), 0) "
        "FROM commits WHERE workspace_id = ?1 AND EXISTS (SELECT 1 FROM "
        "json_each(scope_json, '$.table_ids') WHERE value = ?2) ORDER BY rowid DESC LIMIT ?3");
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
        auto kind = detail::parse_commit_kind_json(st->text(4));
        auto scope = detail::parse_commit_scope_json(st->text(5));
        auto summary = detail::parse_commit_summary_json(st->text(6));
        auto source = source_of(st->text(9), st->optional_text(10));
        // A row that does not read is left out rather than hiding the whole history.
        if (!kind || !scope || !summary || !source) continue;
        if (detail::commit_durability_tier(*kind, st->text(3), *summary) ==
            detail::DurabilityTier::ephemeral)
            continue;
        Read r;
        r.rowid = st->int64(0);
        auto& e = r.entry;
        e.commit_id = st->text(1);
        e.short_id = st->text(2);
        e.message = st->text(3);
        e.kind = *kind;
        e.actor_id = st->text(8);
        e.source = *source;
        e.provider_id = scope->provider_id;
        e.created_at_utc_ms = st->int64(7);
        e.summary.rows_added = summary->rows_added;
        e.summary.rows_updated = summary->rows_updated;
        e.summary.rows_deleted = summary->rows_deleted;
        e.summary.fields_added = summary->fields_added;
        e.summary.fields_updated = summary->fields_updated;
        e.summary.cells_updated = summary->cells_updated;
        e.summary.external_calls = summary->external_calls;
        e.summary.note = summary->note;
        e.summary.run_outcome = summary->run_outcome;
        auto count = [&](int column) {
            const auto v = st->int64(column);
            return v > 0 ? static_cast<std::uint64_t>(v) : 0u;
        };
        e.summary.outcomes_found = count(11);
        e.summary.outcomes_empty = count(12);
        e.summary.outcomes_skipped = count(13);
        e.summary.outcomes_needs_review = count(14);
        e.summary.outcomes_failed = count(15);
        e.summary.duplicates_removed = count(16);
        e.action_type = commit_action_type(e.kind, e.message, e.provider_id.has_value());
        if (e.kind == CommitKind::reverted_to_version) r.target = scope->job_id;
        out.push_back(std::move(r));
    }
    return out;
}

// Restore links over the table's changes, `reads` newest first.
void link_restores(const StoreHandle& store, std::vector<Read>& reads) {
    std::vector<Read*> changes;  // oldest first, view changes left out
    for (auto it = reads.rbegin(); it != reads.rend(); ++it)
        if (it->entry.kind != CommitKind::view_changed) changes.push_back(&*it);
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < changes.size(); ++i) position[changes[i]->entry.commit_id] = i;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> base(changes.size(), kNone);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Read& r = *changes[i];
        if (r.entry.kind == CommitKind::reverted_to_version) {
            if (r.target) {
                auto at = position.find(*r.target);
                if (at != position.end()) base[i] = at->second;
            }
        } else if (i > 0) {
            base[i] = i - 1;
        }
    }
    auto lineage = [&](std::size_t from) {
        std::vector<bool> in(changes.size(), false);
        for (std::size_t p = from; p != kNone && !in[p]; p = base[p]) in[p] = true;
        return in;
    };
    std::map<std::string, RelatedCommit> known;
    for (const Read* r : changes)
        known[r->entry.commit_id] = {r->entry.commit_id, r->entry.short_id};
    auto related = [&](const std::string& id) -> std::optional<RelatedCommit> {
        if (auto it = known.find(id); it != known.end()) return it->second;
        // A target beyond the changes read; a failed or empty read leaves the link out.
        auto commit = load_commit(store.connection(), id);
        if (!commit || !*commit) return std::nullopt;
        RelatedCommit rc{(*commit)->id, (*commit)->short_id};
        known[id] = rc;
        return rc;
    };
    for (Read* r : changes)
        if (r->target) r->entry.restored_to = related(*r->target);
    if (changes.empty()) return;
    const auto current = lineage(changes.size() - 1);
    std::vector<std::pair<std::size_t, std::vector<bool>>> restores;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i]->entry.kind == CommitKind::reverted_to_version)
            restores.emplace_back(i, lineage(i));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (current[i]) continue;
        for (auto it = restores.rbegin(); it != restores.rend() && it->first > i; ++it) {
            if (!it->second[i]) {
                const auto& e = changes[it->first]->entry;
                changes[i]->entry.undone_by = RelatedCommit{e.commit_id, e.short_id};
                break;
            }
        }
    }
}

std::vector<CommitFacetOption> facet_options(const std::vector<Read>& reads,
                                             const TableHistoryQuery& query,
                                             std::string_view table_id) {
    std::vector<CommitFacetOption> out;
    for (auto field : {CommitFilterField::actor, CommitFilterField::action_type,
                       CommitFilterField::enrichment, CommitFilterField::surface}) {
        std::vector<CommitFacetOption> options;
        std::map<std::string, std::size_t> at;
        auto add = [&](const std::string& value, std::uint64_t n) {
            auto [it, fresh] = at.try_emplace(value, options.size());
            if (fresh) options.push_back({value, {}, 0, field});
            options[it->second].count += n;
        };
        for (const auto& r : reads) {
            if (!matches(r.entry, query.conditions, field, table_id)) continue;
            const std::string value = field_value(r.entry, field, table_id);
            if (!value.empty()) add(value, 1);
        }
        // A ticked value that no commit has any more is still offered, with no commits.
        for (const auto& c : query.conditions)
            if (c.field == field)
                for (const auto& v : c.values) add(v, 0);
        std::vector<std::pair<std::size_t, std::string>> keys;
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

std::expected<TableHistoryPage, StorageError> list_table_commits(const StoreHandle& store,
                                                                 std::string_view table_id,
                                                                 const TableHistoryQuery& query,
                                                                 std::size_t limit) {
    if (model::trim_white_space(table_id).empty())
        return std::unexpected(StorageError::empty_value("table"));
    if (auto ok = validate(query); !ok) return std::unexpected(ok.error());
    auto reads = read_table_commits(store, table_id);
    if (!reads) return std::unexpected(reads.error());
    link_restores(store, *reads);

    TableHistoryPage page;
    page.facets = facet_options(*reads, query, table_id);
    std::vector<Read*> shown;
    for (auto& r : *reads)
        if (matches(r.entry, query.conditions, std::nullopt, table_id)) shown.push_back(&r);
    page.total = shown.size();
    const CommitSort sort = query.sort;
    auto sort_value = [&](const Read& r) -> std::string {
        switch (sort.field) {
            case CommitSortField::actor:
                return r.entry.actor_id;
            case CommitSortField::action_type:
                return std::string(commit_action_type_key(r.entry.action_type));
            default:
                return {};  // one table: every commit has the same table name
        }
    };
    std::stable_sort(shown.begin(), shown.end(), [&](const Read* a, const Read* b) {
        if (sort.field == CommitSortField::time)
            return sort.ascending ? a->rowid < b->rowid : a->rowid > b->rowid;
        const auto va = sort_value(*a), vb = sort_value(*b);
        if (va != vb) return sort.ascending ? va < vb : va > vb;
        return a->rowid > b->rowid;
    });
    if (shown.size() > limit) shown.resize(limit);
    for (Read* r : shown) page.entries.push_back(std::move(r->entry));
    return page;
}

}  // namespace zevadev::storage
