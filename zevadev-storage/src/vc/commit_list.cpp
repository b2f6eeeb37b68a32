/*
 * Builds and runs the SQL that pages through a workspace's commit history and counts it by facet.
 * One builder appends the WHERE clause and its values for every query except the cursor lookup, so
 * pages and counts test the same conditions; it needs the list rows under the alias m. A page
 * continues from a commit, not from an offset: the cursor's sort value and append_seq are looked
 * up first and become the starting point. SQL text and parameters grow side by side, so a
 * placeholder and its value must be added in the same order.
 */
#include "zevadev/storage/vc/commit_list.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/cloud_enrichment_metadata.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/vc/commit_display.hpp"

namespace zevadev::storage {
namespace {

using detail::Result;
using detail::Statement;
using model::StorageError;

// Used for the cursor lookup. The LEFT JOIN still finds a commit that has no list row, which lets
// the lookup tell that state from an unknown commit. The aliases c and m match those of kPageFrom,
// so one sort expression works in both.
constexpr std::string_view kFrom =
    "FROM commits AS c LEFT JOIN commit_list_metadata AS m "
    "ON m.workspace_id = c.workspace_id AND m.commit_id = c.id";
// The page's head: the same rows, since a commit without a list row is never listed, walked
// from the list rows. With one workspace per file the workspace selects every commit, and with
// statistics the planner would otherwise walk all commits and sort them for every page. The
// filter reads only the list row, so a commit is read only once its row is on the page.
constexpr std::string_view kPageFrom =
    "FROM commit_list_metadata AS m CROSS JOIN commits AS c "
    "ON c.workspace_id = m.workspace_id AND c.id = m.commit_id";
// The counts read the list rows alone: they keep copies of what the filter tests.
constexpr std::string_view kCountFrom = "FROM commit_list_metadata AS m";

// The list row's copy of the commit's surface and action type, written by the store's triggers
// from the commit's source and from its kind, provider and message.
constexpr std::string_view kSurfaceSql = "m.surface";
constexpr std::string_view kActionTypeSql = "m.action_type";

// Sorts by the lower-cased name of the first table in the commit's scope. Scope text that is not
// valid JSON, a scope without tables and a table that is gone all end as an empty text, so such
// commits sort together instead of failing the query. It reads c and so works only where commits
// is joined.
constexpr std::string_view kTableSortSql =
    "lower(COALESCE((SELECT t.name FROM local_tables AS t WHERE t.workspace_id = c.workspace_id "
    "AND t.id = (CASE WHEN json_valid(c.scope_json) "
    "THEN json_extract(c.scope_json, '$.table_ids[0]') END)), ''))";

// Values are bound and never written into the SQL text: two values add "IN (?, ?)" and two
// parameters. Callers leave the clause out for an empty list, since an empty IN would match
// nothing.
void append_in(std::string& sql, std::vector<SqlParam>& params,
               const std::vector<std::string>& values) {
    sql += "IN (";
    for (std::size_t i = 0; i < values.size(); ++i) {
        sql += i == 0 ? "?" : ", ?";
        params.emplace_back(values[i]);
    }
    sql += ')';
}

// LIKE pattern of a search text: backslash, then "%", then "_" escaped, wrapped in "%".
std::string like_pattern(std::string_view text) {
    // One pass over the text means an added backslash is not escaped again: "5%_" becomes
    // "%5\%\_%". The pattern works only together with ESCAPE '\' in the query.
    std::string out = "%";
    for (char ch : text) {
        if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
        out += ch;
    }
    return out + "%";
}

// The text returned goes straight into the SQL, so it must come from fixed expressions and never
// from user input. Time sorting is handled by append_seq in list_commits, which does not use the
// "NULL" given for it here.
std::string sort_sql(CommitSortField sort) {
    switch (sort) {
        case CommitSortField::table:
            return std::string(kTableSortSql);
        case CommitSortField::actor:
            return "m.actor_id";
        case CommitSortField::action_type:
            return std::string(kActionTypeSql);
        case CommitSortField::time:
            break;
    }
    return "NULL";
}

// SQLite numbers parameters from 1, so params[0] is bound to index 1. The first failed bind ends
// the loop and is returned.
Result<void> bind_all(Statement& st, const std::vector<SqlParam>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        const auto& p = params[i];
        Result<void> ok;
        if (std::holds_alternative<std::monostate>(p)) {
            ok = st.bind_null(index);
        } else if (const auto* n = std::get_if<std::int64_t>(&p)) {
            ok = st.bind_int64(index, *n);
        } else if (const auto* d = std::get_if<double>(&p)) {
            const int rc = sqlite3_bind_double(st.get(), index, *d);
            if (rc != SQLITE_OK) ok = detail::sql_failure(rc);
        } else {
            ok = st.bind_text(index, std::get<std::string>(p));
        }
        if (!ok) return ok;
    }
    return {};
}

// Keeps the type SQLite reports for the cursor's sort value, so binding it again compares like
// with like: a number bound as text would sort after every number.
SqlParam column_value(const Statement& st, int column) {
    switch (sqlite3_column_type(st.get(), column)) {
        case SQLITE_INTEGER:
            return st.int64(column);
        case SQLITE_FLOAT:
            return sqlite3_column_double(st.get(), column);
        case SQLITE_NULL:
            return std::monostate{};
        default:
            return st.text(column);
    }
}

bool is_cursor_id(std::string_view id) { return detail::is_long_id(id); }

// Holds a row as read, so decoding can wait until the scan has ended and the page's size is known.
// Text is optional to keep NULL apart from an empty string.
struct RawRow {
    std::array<std::optional<std::string>, 10> texts;  // by select column; 6 and 7 unused
    std::int64_t created_at_utc_ms = 0;
    std::int64_t schema_version = 0;
    std::int64_t append_seq = 0;
};

Result<CommitListEntry> decode(const RawRow& row) {
    // These are the text columns of the page query, in its select order; 6 and 7 are integers with
    // fields of their own. A NULL in one of them makes the entry a storage failure rather than a
    // half-filled one.
    for (int column : {0, 1, 2, 3, 4, 5, 8, 9}) {
        if (!row.texts[static_cast<std::size_t>(column)])
            return std::unexpected(StorageError::storage_failed());
    }
    // The version is checked before the JSON is parsed, so a commit of another version is reported
    // as such and not as broken JSON.
    if (row.schema_version != kCommitSchemaVersion) {
        return std::unexpected(StorageError::invalid_schema_version(
            static_cast<std::uint32_t>(kCommitSchemaVersion),
            static_cast<std::uint32_t>(row.schema_version)));
    }
    auto kind = detail::parse_commit_kind_json(*row.texts[3]);
    auto scope = detail::parse_commit_scope_json(*row.texts[4]);
    auto summary = detail::parse_commit_summary_json(*row.texts[5]);
    auto source = detail::parse_commit_source_json(*row.texts[9]);
    if (!kind || !scope || !summary || !source) {
        return std::unexpected(StorageError::storage_failed());
    }
    CommitListEntry e;
    e.id = *row.texts[0];
    e.short_id = *row.texts[1];
    e.message = *row.texts[2];
    e.kind = *kind;
    e.scope = std::move(*scope);
    e.summary = std::move(*summary);
    e.created_at_utc_ms = row.created_at_utc_ms;
    e.actor_id = *row.texts[8];
    e.source = std::move(*source);
    e.append_seq = row.append_seq;
    return e;
}

}  // namespace

std::string_view commit_action_type_sql() noexcept { return kActionTypeSql; }

std::string_view commit_surface_sql() noexcept { return kSurfaceSql; }

// The table facet has no single column, because a commit can belong to several tables, so it
// returns an empty text. Callers must deal with that facet before using the result in SQL.
std::string_view commit_facet_sql(CommitFilterField facet) {
    switch (facet) {
        case CommitFilterField::actor:
            return "m.actor_id";
        case CommitFilterField::action_type:
            return kActionTypeSql;
        case CommitFilterField::enrichment:
            return "m.provider_id";
        case CommitFilterField::surface:
            return kSurfaceSql;
        case CommitFilterField::table:
            break;
    }
    return {};
}

// Appends " WHERE" itself, so sql must end right after its FROM part; callers may add further "
// AND" terms, grouping and order afterwards. The filter's separate parts all have to hold, while
// the values within one list are alternatives.
void append_commit_list_filters(std::string& sql, std::vector<SqlParam>& params,
                                std::string_view workspace_id, const CommitListFilter& filter) {
    // Equal to reading a missing tier as 'ephemeral': a commit without a list row is never
    // listed, so the list rows are what is read.
    sql += " WHERE m.workspace_id = ?";
    params.emplace_back(std::string(workspace_id));
    sql += filter.include_minor ? " AND m.durability_tier IN ('primary', 'minor')"
                                : " AND m.durability_tier IN ('primary')";
    // Both time bounds include their own millisecond.
    if (filter.since_utc_ms) {
        sql += " AND m.created_at_utc_ms >= ?";
        params.emplace_back(*filter.since_utc_ms);
    }
    if (filter.until_utc_ms) {
        sql += " AND m.created_at_utc_ms <= ?";
        params.emplace_back(*filter.until_utc_ms);
    }
    if (!filter.kinds.empty()) {
        std::vector<std::string> names;
        for (auto kind : filter.kinds) names.emplace_back(detail::commit_kind_name(kind));
        sql += " AND m.kind ";
        append_in(sql, params, names);
    }
    if (!filter.actor_ids.empty()) {
        sql += " AND m.actor_id ";
        append_in(sql, params, filter.actor_ids);
    }
    // Commits without a provider drop out here, since NULL is never in a list.
    if (!filter.provider_ids.empty()) {
        sql += " AND m.provider_id ";
        append_in(sql, params, filter.provider_ids);
    }
    if (!filter.action_types.empty()) {
        sql += " AND " + std::string(kActionTypeSql) + " ";
        append_in(sql, params, commit_list_filter_values(filter, CommitFilterField::action_type));
    }
    if (!filter.surfaces.empty()) {
        sql += " AND " + std::string(kSurfaceSql) + " ";
        append_in(sql, params, commit_list_filter_values(filter, CommitFilterField::surface));
    }
    if (!filter.search.empty()) {
        // The list row's search text holds the short id, message and note; its title the
        // words the history shows ("undid" finds the undo commits).
        const std::string pattern = like_pattern(filter.search);
        // Five placeholders follow: the pattern three times, then the workspace id, then the
        // pattern for the table name. The two lines after the loop must keep that order.
        sql +=
            " AND (m.search_text LIKE ? ESCAPE '\\' OR m.title LIKE ? ESCAPE '\\' "
            "OR COALESCE(m.provider_id, '') LIKE ? ESCAPE '\\' "
            "OR m.commit_id IN (SELECT s.commit_id FROM local_tables AS t "
            "JOIN commit_table_scope AS s ON s.workspace_id = t.workspace_id AND s.table_id = t.id "
            "WHERE t.workspace_id = ? AND t.name LIKE ? ESCAPE '\\'))";
        for (int i = 0; i < 3; ++i) params.emplace_back(pattern);
        params.emplace_back(std::string(workspace_id));
        params.emplace_back(pattern);
    }
    for (const auto& condition : filter.conditions) {
        // A condition without values is ignored for both operators, so "none of" nothing does not
        // restrict the list.
        if (condition.values.empty()) continue;
        const bool negate = condition.op == CommitFilterOperator::is_none_of;
        if (condition.field == CommitFilterField::table) {
            // Table conditions test the scope rows, so a commit on tables A and B matches "any of
            // A" and is left out by "none of A", even though it also touches B.
            sql += negate ? " AND NOT EXISTS" : " AND EXISTS";
            sql +=
                " (SELECT 1 FROM commit_table_scope AS s WHERE s.workspace_id = m.workspace_id "
                "AND s.commit_id = m.commit_id AND s.table_id ";
            append_in(sql, params, condition.values);
            sql += ')';
            continue;
        }
        // COALESCE matters for the negated form: a commit without a provider would give NULL for
        // NOT IN and vanish, while the empty text is simply not in the list and the commit stays.
        sql += " AND COALESCE(" + std::string(commit_facet_sql(condition.field)) + ", '') ";
        sql += negate ? "NOT " : "";
        append_in(sql, params, condition.values);
    }
    if (!filter.table_ids.empty()) {
        // The tables' own commits, read through the scope index rather than tested per commit.
        sql +=
            " AND m.commit_id IN (SELECT s.commit_id FROM commit_table_scope AS s WHERE "
            "s.workspace_id = ? AND s.table_id ";
        params.emplace_back(std::string(workspace_id));
        append_in(sql, params, filter.table_ids);
        sql += ')';
    }
}

// Runs in order: check the filter, find the cursor's position, build the query, read the rows and
// decode them. The cursor is the id of the last entry of the page before; the caller has to repeat
// the same filter and sort, because the position is worked out from the sort in use now.
std::expected<CommitListPage, StorageError> list_commits(const StoreHandle& store,
                                                         std::string_view workspace_id,
                                                         std::size_t limit,
                                                         std::optional<std::string> cursor,
                                                         CommitListFilter filter) {
    if (model::is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    auto checked = check_commit_list_filter(std::move(filter));
    if (!checked) return std::unexpected(checked.error());
    const CommitListFilter& f = *checked;
    sqlite3* db = store.connection();
    const std::string sort = sort_sql(f.sort);
    const bool by_time = f.sort == CommitSortField::time;

    struct Anchor {
        SqlParam value;
        std::int64_t append_seq = 0;
    };
    std::optional<Anchor> anchor;
    if (cursor) {
        if (model::is_blank(*cursor)) return std::unexpected(StorageError::empty_value("commit"));
        if (!is_cursor_id(*cursor)) return std::unexpected(StorageError::invalid_value("commit"));
        // Column 0 is the sort value and column 1 the append_seq. For time sorting the first is
        // only a placeholder, which keeps the column numbers the same in both cases.
        auto st = Statement::prepare(db, "SELECT " + (by_time ? std::string("NULL") : sort) +
                                             ", m.append_seq " + std::string(kFrom) +
                                             " WHERE c.workspace_id = ?1 AND c.id = ?2");
        if (!st) return std::unexpected(st.error());
        if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
        if (auto ok = st->bind_text(2, *cursor); !ok) return std::unexpected(ok.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // No row means the workspace has no such commit, so the cursor is bad input. A commit
        // found without an append_seq has no list row and therefore no place in the list, which is
        // a storage failure instead.
        if (!*row) return std::unexpected(StorageError::invalid_value("commit cursor"));
        if (st->is_null(1)) return std::unexpected(StorageError::storage_failed());
        anchor = Anchor{column_value(*st, 0), st->int64(1)};
    }

    std::string sql =
        "SELECT c.id, c.short_id, c.message, c.kind_json, c.scope_json, c.summary_json, "
        "c.created_at_utc_ms, c.schema_version, c.actor_id, c.source_json, m.append_seq " +
        std::string(kPageFrom);
    std::vector<SqlParam> params;
    append_commit_list_filters(sql, params, workspace_id, f);
    // The rows still to come have larger values when ascending and smaller ones when descending.
    const char* further = f.ascending ? " > ?" : " < ?";
    if (anchor) {
        if (by_time) {
            sql += std::string(" AND m.append_seq") + further;
            params.emplace_back(anchor->append_seq);
        } else {
            // Ties need append_seq because many commits can share a sort value. It runs newest
            // first in both directions, as in the ORDER BY below, so its comparison is always "<".
            // After a cursor with actor "bob" and append_seq 40, descending, come the rows with a
            // smaller actor and those of "bob" below 40.
            sql += " AND (" + sort + further + " OR (" + sort + " = ? AND m.append_seq < ?))";
            params.push_back(anchor->value);
            params.push_back(anchor->value);
            params.emplace_back(anchor->append_seq);
        }
    }
    if (by_time) {
        sql += f.ascending ? " ORDER BY m.append_seq ASC" : " ORDER BY m.append_seq DESC";
    } else {
        // The second key gives equal sort values a fixed order; without it pages could repeat or
        // lose commits. It must agree with the cursor condition above.
        sql += " ORDER BY " + sort + (f.ascending ? " ASC" : " DESC") + ", m.append_seq DESC";
    }
    sql += " LIMIT ?";
    // One row more than asked for shows whether another page exists, without a count: a limit of
    // 50 reads up to 51 rows.
    params.emplace_back(static_cast<std::int64_t>(limit) + 1);

    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    if (auto ok = bind_all(*st, params); !ok) return std::unexpected(ok.error());
    std::vector<RawRow> rows;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        RawRow raw;
        for (int column : {0, 1, 2, 3, 4, 5, 8, 9}) {
            raw.texts[static_cast<std::size_t>(column)] = st->optional_text(column);
        }
        raw.created_at_utc_ms = st->int64(6);
        raw.schema_version = st->int64(7);
        raw.append_seq = st->int64(10);
        rows.push_back(std::move(raw));
    }
    CommitListPage page;
    page.limit = limit;
    for (const auto& raw : rows) {
        // The extra row only sets has_more and is never decoded, so a fault in its data does not
        // fail this page.
        if (page.entries.size() == limit) {
            page.has_more = true;
            break;
        }
        auto entry = decode(raw);
        if (!entry) return std::unexpected(entry.error());
        page.entries.push_back(std::move(*entry));
    }
    // With a limit of 0 has_more can be true while there are no entries, and the test on limit
    // keeps back() from being called on an empty list.
    if (page.has_more && limit > 0) page.next_cursor = page.entries.back().id;
    return page;
}

// The filter is taken as already checked: its search text is used as given, while list_commits
// trims it first. Passing the result of check_commit_list_filter keeps the count in step with the
// pages.
std::expected<std::uint64_t, StorageError> count_commits(const StoreHandle& store,
                                                         std::string_view workspace_id,
                                                         const CommitListFilter& filter) {
    std::string sql = "SELECT count(*) " + std::string(kCountFrom);
    std::vector<SqlParam> params;
    append_commit_list_filters(sql, params, workspace_id, filter);
    auto st = Statement::prepare(store.connection(), sql);
    if (!st) return std::unexpected(st.error());
    if (auto ok = bind_all(*st, params); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row ? static_cast<std::uint64_t>(st->int64(0)) : 0u;
}

std::expected<std::vector<std::pair<std::string, std::uint64_t>>, StorageError>
count_commits_by_facet(const StoreHandle& store, std::string_view workspace_id,
                       const CommitListFilter& filter, CommitFilterField facet) {
    // For tables a commit is counted once under each of its tables, so the counts can add up to
    // more than the number of commits. For the other facets a commit has one value, and a missing
    // one is counted under the empty text.
    const bool table = facet == CommitFilterField::table;
    std::string sql = table ? "SELECT ts.table_id, count(*) " + std::string(kCountFrom) +
                                  " JOIN commit_table_scope AS ts ON ts.commit_id = m.commit_id"
                            : "SELECT COALESCE(" + std::string(commit_facet_sql(facet)) +
                                  ", ''), count(*) " + std::string(kCountFrom);
    std::vector<SqlParam> params;
    append_commit_list_filters(sql, params, workspace_id, filter);
    // The 1 stands for the first result column, the facet value, so the query works for either
    // select list.
    sql += " GROUP BY 1";
    auto st = Statement::prepare(store.connection(), sql);
    if (!st) return std::unexpected(st.error());
    if (auto ok = bind_all(*st, params); !ok) return std::unexpected(ok.error());
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        out.emplace_back(st->text(0), static_cast<std::uint64_t>(st->int64(1)));
    }
    return out;
}

// Gets all facets and the total from one grouped scan, with a second query only when the table
// facet is asked for. The results in by_facet follow the order of the facets passed in.
std::expected<CommitFacetCounts, StorageError> count_commits_by_facets(
    const StoreHandle& store, std::string_view workspace_id, const CommitListFilter& filter,
    const std::vector<CommitFilterField>& facets) {
    // A commit of one table is counted under the table its list row names; the commits of
    // several tables (few) through their scope rows, after the scan.
    // Grouped in the order of the list rows' facet index, which holds every column read here,
    // so the scan reads that index alone and groups without sorting.
    std::string sql = "SELECT count(*)";
    // Column 0 is the count, so the facet at position i is read from column i + 1 below.
    for (auto facet : facets) {
        sql += facet == CommitFilterField::table
                   ? ", m.only_table_id"
                   : ", " + std::string(commit_facet_sql(facet));
    }
    // One table's commits (the rail) are walked from that table's scope rows instead.
    const bool one_table = filter.table_ids.size() == 1;
    sql += one_table ? " FROM commit_table_scope AS ts1 CROSS JOIN commit_list_metadata AS m "
                       "ON m.workspace_id = ts1.workspace_id AND m.commit_id = ts1.commit_id"
                     : ' ' + std::string(kCountFrom);
    std::vector<SqlParam> params;
    append_commit_list_filters(sql, params, workspace_id, filter);
    if (one_table) {
        // These terms come after the filter's own, so their two values are added last. They tie
        // the walk to the one table chosen; the other filters still apply to m.
        sql += " AND ts1.workspace_id = ? AND ts1.table_id = ?";
        params.emplace_back(std::string(workspace_id));
        params.emplace_back(filter.table_ids.front());
    }
    sql +=
        " GROUP BY m.durability_tier, m.actor_id, m.action_type, m.provider_id, m.surface, "
        "m.only_table_id";
    auto st = Statement::prepare(store.connection(), sql);
    if (!st) return std::unexpected(st.error());
    if (auto ok = bind_all(*st, params); !ok) return std::unexpected(ok.error());
    CommitFacetCounts out;
    out.by_facet.resize(facets.size());
    std::vector<std::map<std::string, std::uint64_t>> sums(facets.size());
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const auto n = static_cast<std::uint64_t>(st->int64(0));
        // Each group adds its count once to the total and once to one value of every facet. A
        // group of 5 commits by one actor on one surface adds 5 to the total, 5 to that actor and
        // 5 to that surface, and groups that share a value are summed in the map.
        out.total += n;
        for (std::size_t i = 0; i < facets.size(); ++i)
            sums[i][st->optional_text(static_cast<int>(i + 1)).value_or(std::string())] += n;
    }
    for (std::size_t i = 0; i < facets.size(); ++i) {
        if (facets[i] != CommitFilterField::table) continue;
        // Commits with no single table came in as NULL and were summed under the empty text. That
        // sum is dropped and the commits are counted again per table: one on tables A and B adds 1
        // to each of them but stays 1 in the total, which this second query does not touch.
        sums[i].erase(std::string());
        // Walked from the few list rows of no single table, through their own index.
        std::string many =
            "SELECT ts.table_id, count(*) FROM commit_list_metadata AS m "
            "INDEXED BY commit_list_metadata_many_tables_idx CROSS JOIN commit_table_scope AS ts "
            "ON ts.commit_id = m.commit_id";
        std::vector<SqlParam> many_params;
        append_commit_list_filters(many, many_params, workspace_id, filter);
        // INDEXED BY makes the prepare fail if that index is missing or cannot serve the query, so
        // this condition and the index have to be changed together. Commits without any scope row
        // also pass the test but add nothing, since the join finds no table for them.
        many += " AND m.only_table_id IS NULL GROUP BY 1";
        auto q = Statement::prepare(store.connection(), many);
        if (!q) return std::unexpected(q.error());
        if (auto ok = bind_all(*q, many_params); !ok) return std::unexpected(ok.error());
        for (;;) {
            auto row = q->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            sums[i][q->text(0)] += static_cast<std::uint64_t>(q->int64(1));
        }
    }
    // The maps are ordered by key, so the values of each facet come out sorted by their text, not
    // by their count.
    for (std::size_t i = 0; i < facets.size(); ++i)
        out.by_facet[i].assign(sums[i].begin(), sums[i].end());
    return out;
}

}  // namespace zevadev::storage
