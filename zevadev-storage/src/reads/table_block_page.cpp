/*
 * Builds one page of a table block. read_table_block_page checks that the table belongs to the
 * workspace, validates the block's source against the table's fields, takes filter and sort from a
 * view or from the source itself, and hands the result to query_table_page. That function
 * validates filter and sort again, because callers can reach it directly, then works out the
 * totals, pulls the start position back into range and reads the rows through query_window. Two
 * counts travel with the page: the table's stored count and the count under the filter.
 */
#include "zevadev/storage/reads/table_block_page.hpp"

#include <algorithm>
#include <set>

#include "statement_values.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/sort.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/view_counts.hpp"
#include "zevadev/storage/reads/view_window.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;

// Accepts 1 to 128 characters, each an ASCII letter, digit or underscore. The ranges are spelled
// out so that the result does not depend on the locale.
bool is_id(std::string_view s) {
    if (s.empty() || s.size() > 128) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Validates the key list as a whole first, then compiles each key and discards the result, so a
// key that cannot be compiled is reported here and not halfway through a page read.
std::expected<void, StorageError> check_sort(std::span<const query::SortKey> keys,
                                             std::span<const model::Field> fields) {
    if (auto ok = query::validate_sort_keys(keys, fields); !ok) return ok;
    for (const auto& key : keys)
        if (auto k = query::compile_sort_key(key, fields); !k) return std::unexpected(k.error());
    return {};
}

}  // namespace

// Reads the count kept in local_table_stats instead of counting records. A table without a stats
// row is a storage failure, not an empty table, and a negative count is refused.
std::expected<std::int64_t, StorageError> table_record_count(sqlite3* db,
                                                             std::string_view table_id) {
    if (model::trim_white_space(table_id).empty())
        return std::unexpected(StorageError::empty_value("table"));
    auto st =
        detail::prepare_bound(db, "SELECT record_count FROM local_table_stats WHERE table_id = ?1",
                              {std::string(table_id)});
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::storage_failed());
    const std::int64_t count = st->int64(0);
    if (count < 0) return std::unexpected(StorageError::invalid_value("record count"));
    return count;
}

// Checks a source against the fields of its table, in order: ids, limits, view rules, field list,
// then filter and sort. It needs the table's fields loaded beforehand, and an empty field list
// passes unless a view is named.
std::expected<void, StorageError> check_table_block_source(const TableBlockSource& source,
                                                           std::span<const model::Field> fields) {
    if (!is_id(source.table_id)) return std::unexpected(StorageError::invalid_value("table"));
    if (source.page_size < 1 || source.page_size > kMaxBlockPageSize ||
        source.field_ids.size() > kMaxBlockFieldIds)
        return std::unexpected(StorageError::invalid_value("interface table source"));
    if (source.source_view_id) {
        if (!is_id(*source.source_view_id))
            return std::unexpected(StorageError::invalid_value("interface source view"));
        // A source that names a view must list its fields and may carry no filter or sort of its
        // own, since read_table_block_page takes both from the view in that case.
        if (source.field_ids.empty() || source.filter || source.sort)
            return std::unexpected(StorageError::invalid_value("interface table source"));
    }
    std::set<std::string_view> seen;
    for (const auto& id : source.field_ids) {
        // insert() reports false for an id already in the set, so a field listed twice fails just
        // like an unknown one. The set holds views into source.field_ids, which outlives it.
        if (query::find_field(fields, id) == nullptr || !seen.insert(id).second)
            return std::unexpected(StorageError::invalid_value("interface table field"));
    }
    if (source.filter)
        if (auto ok = query::validate_filter_spec(*source.filter, fields); !ok) return ok;
    if (source.sort)
        if (auto ok = check_sort(source.sort->keys, fields); !ok) return ok;
    return {};
}

// Joins two optional filters so that a record must pass both. A filter whose root group is empty
// counts as absent, so the AND group is built only when both sides have content; with neither, the
// result is a default FilterSpec.
query::FilterSpec merge_filter_specs(const std::optional<query::FilterSpec>& first,
                                     const std::optional<query::FilterSpec>& second) {
    const bool a = first && !query::filter_group_is_empty(first->root);
    const bool b = second && !query::filter_group_is_empty(second->root);
    if (a && b) return query::FilterSpec{query::merge_filters_and(first->root, second->root)};
    if (a) return *first;
    if (b) return *second;
    return query::FilterSpec{};
}

// Reads one page for a ready filter and sort. Takes field_ids by value because the list is moved
// into the result, and start by value because its position may be lowered here.
std::expected<TableBlockPage, StorageError> query_table_page(
    QueryStore& store, const TableDefinition& table, std::vector<std::string> field_ids,
    const TableBlockQuery& q, std::uint32_t page_size, PageStart start) {
    if (page_size == 0)
        return std::unexpected(StorageError::invalid_value("interface table source"));
    const std::span<const model::Field> fields(table.fields);
    if (auto ok = query::validate_filter_spec(q.filter, fields); !ok)
        return std::unexpected(ok.error());
    if (auto ok = check_sort(q.sort_keys, fields); !ok) return std::unexpected(ok.error());
    sqlite3* db = store.connection();
    auto stored = table_record_count(db, table.id);
    if (!stored) return std::unexpected(stored.error());
    std::int64_t total = *stored;
    // Without a filter the stored count is already the answer, so a counting query runs only when
    // the filter has conditions.
    if (!query::filter_group_is_empty(q.filter.root)) {
        auto counted = cached_view_count(store, table.id, q.filter, fields);
        if (!counted) return std::unexpected(counted.error());
        total = *counted;
    }
    if (total < 0) return std::unexpected(StorageError::invalid_value("record count"));
    const std::int64_t p = page_size;
    // First position of the last page. With total 95 and p 20 this is 94 - 14 = 80; with total 100
    // it is 99 - 19 = 80, so a full last page does not produce an empty one after it. Dividing by
    // p needs the zero check at the top.
    const std::int64_t last = total == 0 ? 0 : (total - 1) - ((total - 1) % p);
    // Only a start by position is clamped; a request for position 500 of 95 records lands on 80. A
    // negative position passes unchanged and is refused by query_window.
    if (start.kind == PageStart::Kind::At && start.position >= 0)
        start.position = std::min(start.position, last);

    const formula::FormulaPlan plan = formula::build_formula_plan(fields);
    std::vector<std::string> load = formula::dependent_formula_fields(plan, field_ids);
    auto page =
        query_window(store, table.id, q.filter, q.sort_keys, page_size, start, load, fields);
    if (!page) return std::unexpected(page.error());
    // A cursor can point past either end although records exist. Going backward then falls back to
    // the first page, otherwise to the last one, so the caller gets rows instead of an empty page.
    if (total > 0 && page->rows.empty()) {
        const PageStart again = PageStart::at(start.kind == PageStart::Kind::Before ? 0 : last);
        page = query_window(store, table.id, q.filter, q.sort_keys, page_size, again, load, fields);
        if (!page) return std::unexpected(page.error());
    }
    // Has to come before the cast to an unsigned type below, which would turn a negative position
    // into a huge one.
    if (page->first_position < 0)
        return std::unexpected(StorageError::invalid_value("query position"));

    TableBlockPage out;
    out.table = table;
    out.field_ids = std::move(field_ids);
    for (auto& row : page->rows) out.records.push_back(std::move(row.record));
    out.filter = q.filter;
    out.sort_keys = q.sort_keys;
    out.previous_cursor = std::move(page->previous_cursor);
    out.next_cursor = std::move(page->next_cursor);
    out.total_count = total;
    out.table_record_count = *stored;
    out.first_position = static_cast<std::uint64_t>(page->first_position);
    return out;
}

// Resolves a block's source into a query and reads the page at start_position. The workspace check
// runs before the table is loaded, so a table of another workspace yields no data.
std::expected<TableBlockPage, StorageError> read_table_block_page(
    QueryStore& store, std::string_view workspace_id, const TableBlockSource& source,
    const std::optional<query::FilterSpec>& page_filter,
    const std::optional<std::vector<query::SortKey>>& sort_override, std::int64_t start_position) {
    sqlite3* db = store.connection();
    if (auto ok = check_table_in_workspace(db, workspace_id, source.table_id); !ok)
        return std::unexpected(ok.error());
    auto table = load_table(store.store(), source.table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    const std::span<const model::Field> fields((*table)->fields);
    if (auto ok = check_table_block_source(source, fields); !ok) return std::unexpected(ok.error());
    TableBlockQuery q;
    std::optional<query::FilterSpec> own;
    if (source.source_view_id) {
        auto view = resolve_view(db, source.table_id, std::string_view(*source.source_view_id));
        if (!view) return std::unexpected(view.error());
        own = std::move(view->filter);
        q.sort_keys = std::move(view->sort.keys);
    } else {
        own = source.filter;
        if (source.sort) q.sort_keys = source.sort->keys;
    }
    // The page filter narrows the block's own filter and never replaces it, whereas a sort
    // override replaces the block's sort entirely, even when the override is an empty list.
    q.filter = merge_filter_specs(own, page_filter);
    if (sort_override) q.sort_keys = *sort_override;
    std::vector<std::string> shown = source.field_ids;
    // An empty field list means all fields, in the table's order.
    if (shown.empty())
        for (const auto& f : fields) shown.push_back(f.id);
    if (start_position < 0) return std::unexpected(StorageError::invalid_value("query position"));
    return query_table_page(store, **table, std::move(shown), q, source.page_size,
                            PageStart::at(start_position));
}

}  // namespace zevadev::storage
