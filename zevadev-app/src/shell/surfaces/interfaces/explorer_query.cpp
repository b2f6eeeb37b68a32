// The explorer's background reads: the page of records and the chart aggregates, each through
// the access route of the workspace's kind, on the reader under the read deadline.

#include <map>
#include <mutex>

#include "shell/surfaces/interfaces/explorer.hpp"
#include "shell/table/grid_row_compute.hpp"
#include "shell/table/store_access_read.hpp"
#include "zevadev/desktop_runtime/command/explorer_reads.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/reads/aggregate_run.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/tables/record_scan.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
namespace json = platform::json;

// read_view_page takes its filter as a JSON value, so the typed filter is written out as text and
// parsed back into one.
std::optional<json::Value> filter_value(const query::FilterSpec& spec) {
    auto parsed = json::parse(query::filter_spec_to_json(spec));
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The keys are wrapped in a SortSpec so the shared writer can serialize them, and then just the
// value under "keys" is handed back, without the enclosing object.
std::optional<json::Value> sort_keys_value(const std::vector<query::SortKey>& keys) {
    auto parsed = json::parse(query::sort_spec_to_json(query::SortSpec{keys}));
    if (!parsed) return std::nullopt;
    if (const json::Value* found = parsed->find("keys")) return *found;
    return std::nullopt;
}

storage::PageStart page_start(const PageRequest& request) {
    switch (request.kind) {
        case PageRequest::Kind::First: return storage::PageStart::top();
        case PageRequest::Kind::After: return storage::PageStart::after(request.cursor);
        case PageRequest::Kind::Before: return storage::PageStart::before(request.cursor);
        case PageRequest::Kind::At: break;
    }
    // The At case lands here. The offset is unsigned 64-bit but a position is signed, so it is
    // capped before the cast: 9223372036854775808 would turn negative and becomes
    // 9223372036854775807 instead.
    return storage::PageStart::at(static_cast<std::int64_t>(
        std::min<std::uint64_t>(request.offset, std::numeric_limits<std::int64_t>::max())));
}

// The store read shared by every route, on a handle the route has already checked and locked.
struct PageRead {
    // Held by reference while the merged filter is owned, so copying a PageRead still leaves it
    // tied to the caller's request, which must outlive the read.
    const ExplorerLoadRequest& request;
    query::FilterSpec merged;
    std::expected<storage::TableBlockPage, model::StorageError> operator()(
        const storage::StoreHandle& store) const {
        storage::QueryStore query_store(store);
        std::optional<std::vector<query::SortKey>> sort;
        // An empty sort list is passed on as no sort at all, not as a list without keys.
        if (!request.sort.empty()) sort = request.sort;
        if (request.block_source) {
            // This route refuses a position beyond the signed 64-bit range with an error, where
            // page_start caps it. Without the check the cast below would give a negative position.
            if (request.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(model::StorageError::invalid_value("query position"));
            return storage::read_table_block_page(query_store, store.workspace_id(),
                                                  *request.block_source, merged, sort,
                                                  static_cast<std::int64_t>(request.offset));
        }
        // From here on the view route applies: it takes filter and sort as JSON and starts from
        // page_request, whereas the block route above takes the typed values and the plain offset.
        std::optional<json::Value> sort_value;
        if (sort) sort_value = sort_keys_value(*sort);
        std::optional<std::string_view> view;
        if (request.view_id) view = *request.view_id;
        return storage::read_view_page(query_store, store.workspace_id(), request.table_id, view,
                                       filter_value(merged), sort_value,
                                       page_start(request.page_request));
    }
};

// Takes the page by value so that cells, ids and cursors can be moved out of it. Columns follow
// the order of page.field_ids, not the order of the table's fields.
ExplorerPage assemble_page(storage::TableBlockPage page, const model::RegionalSettings& settings) {
    ExplorerPage out;
    std::map<std::string, std::size_t, std::less<>> index;
    for (std::size_t i = 0; i < page.table.fields.size(); ++i) index[page.table.fields[i].id] = i;
    std::vector<std::size_t> shown;
    for (const auto& id : page.field_ids) {
        auto it = index.find(id);
        // An id that matches no table field is skipped in both lists, which keeps shown and
        // out.columns the same length: shown[c] is the table position of column c.
        if (it == index.end()) continue;
        shown.push_back(it->second);
        out.columns.push_back(page.table.fields[it->second]);
    }
    // Built once for the whole page and over all of the table's fields, not just the shown ones,
    // because the grid row is asked by table position.
    const RowComputeContext context = make_row_compute_context(page.table.fields, settings);
    for (auto& record : page.records) {
        // This must come before row.id takes record.id by move, since the id is still read here.
        GridRow grid = compute_grid_row(record.id, std::move(record.cells), context);
        ExplorerRow row;
        row.id = std::move(record.id);
        // c is the output column and shown[c] the table position. With fields A, B, C and
        // field_ids C, A, shown is {2, 0}: cell 0 reads field 2, and a badge on it is stored under
        // column 0.
        for (std::size_t c = 0; c < shown.size(); ++c) {
            row.cells.push_back(grid.display_text(shown[c]));
            if (const RunMark* mark = grid.badge(shown[c]))
                row.badges.push_back({c, mark->label, std::nullopt, mark->palette});
            if (const auto* names = grid.selected_names(shown[c]))
                row.select_values.emplace_back(c, *names);
        }
        out.rows.push_back(std::move(row));
    }
    // The names shift here: the page's total_count is the number matched, and table_record_count
    // becomes the total. A negative count is raised to 0 first, as -1 would otherwise turn into
    // 18446744073709551615.
    out.matched_count = static_cast<std::uint64_t>(std::max<std::int64_t>(page.total_count, 0));
    out.total_count =
        static_cast<std::uint64_t>(std::max<std::int64_t>(page.table_record_count, 0));
    out.prev_cursor = std::move(page.previous_cursor);
    out.next_cursor = std::move(page.next_cursor);
    out.offset = page.first_position;
    return out;
}

// The explorer's reads refuse a workspace still opening.
template <class T, class Read>
std::expected<dr::DeadlineRead<T>, std::string> run_route(const WorkspaceHandle& workspace,
                                                          Read read, dr::ReadCancel cancel,
                                                          std::chrono::nanoseconds limit) {
    return run_store_access_read<T>(workspace, std::move(read), std::move(cancel), limit,
                                    kStillOpening);
}

}  // namespace

std::expected<ExplorerPage, std::string> read_explorer_page(const ExplorerLoadRequest& request,
                                                            dr::ReadCancel cancel,
                                                            std::chrono::nanoseconds limit) {
    // Both filters are merged before the read starts, so the block route and the view route work
    // from the same conditions.
    PageRead read{request, storage::merge_filter_specs(request.base_filter, request.filter)};
    auto routed =
        run_route<storage::TableBlockPage>(request.workspace, read, std::move(cancel), limit);
    // Two layers of failure are unpacked. The outer error means the route gave no read at all;
    // inside, alternative 0 is the page, alternative 1 a storage error, and anything else is
    // reported as having taken too long.
    if (!routed) return std::unexpected(std::move(routed.error()));
    if (auto* page = std::get_if<0>(&*routed)) return assemble_page(std::move(*page), request.settings);
    if (auto* failed = std::get_if<1>(&*routed)) return std::unexpected(failed->display());
    return std::unexpected(std::string(kTookTooLong));
}

// Unlike the page read, this one has no error return: a failure becomes a Failed state tagged
// "access", "storage" or "timeout", so the caller gets a state to draw in every case.
ChartBlockState read_block_chart(const WorkspaceHandle& workspace, query::AggregateSpec spec,
                                 dr::ReadCancel cancel, std::chrono::nanoseconds limit) {
    // The lambda refers to spec, which is this function's own copy, so it must not run after this
    // function has returned.
    auto read = [&](const storage::StoreHandle& store) {
        storage::QueryStore query_store(store);
        return storage::execute_aggregate(query_store, spec.source.table_id, spec);
    };
    auto routed = run_route<query::AggregateResult>(workspace, read, std::move(cancel), limit);
    if (!routed) return {ChartBlockState::Failed{"access", std::move(routed.error())}};
    if (auto* result = std::get_if<0>(&*routed))
        return {ChartBlockState::Ready{std::move(*result)}};
    if (auto* failed = std::get_if<1>(&*routed))
        return {ChartBlockState::Failed{"storage", failed->display()}};
    return {ChartBlockState::Failed{"timeout", std::string(kTookTooLong)}};
}

}  // namespace zevadev::app
