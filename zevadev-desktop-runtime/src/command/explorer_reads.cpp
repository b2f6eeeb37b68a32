/*
 * Serves table pages and chart aggregates under a time limit. Two private helpers wrap the store
 * they are given in a new QueryStore and ask the storage layer for one page. The deadline
 * functions call them on a store the caller already holds, while the command functions start from
 * an open workspace, ask for the Read capability and also take a cancel handle. Both routes to a
 * page use the same helper, and nothing is kept between calls, so every page request brings its
 * own start.
 */
#include "zevadev/desktop_runtime/command/explorer_reads.hpp"

#include "zevadev/storage/reads/aggregate_run.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/tables/record_scan.hpp"

namespace zevadev::desktop_runtime {
namespace {

// Filter and sort are typed query specs here, whereas records_page takes them as JSON values. The
// workspace id comes from the store itself, so the two cannot disagree.
std::expected<storage::TableBlockPage, model::StorageError> block_page(
    const storage::StoreHandle& store, const storage::TableBlockSource& source,
    const std::optional<query::FilterSpec>& page_filter,
    const std::optional<std::vector<query::SortKey>>& sort_override, std::int64_t start_position) {
    storage::QueryStore query_store(store);
    return storage::read_table_block_page(query_store, store.workspace_id(), source, page_filter,
                                          sort_override, start_position);
}

// The ids are string views, so the strings behind them must stay alive until the page has been
// read.
std::expected<storage::TableBlockPage, model::StorageError> records_page(
    const storage::StoreHandle& store, std::string_view table_id,
    std::optional<std::string_view> view_id,
    const std::optional<platform::json::Value>& page_filter,
    const std::optional<platform::json::Value>& sort_override, const storage::PageStart& start) {
    storage::QueryStore query_store(store);
    return storage::read_view_page(query_store, store.workspace_id(), table_id, view_id,
                                   page_filter, sort_override, start);
}

}  // namespace

DeadlineRead<storage::TableBlockPage> read_table_block_page_with_deadline(
    const storage::StoreHandle& store, const storage::TableBlockSource& source,
    const std::optional<query::FilterSpec>& page_filter,
    const std::optional<std::vector<query::SortKey>>& sort_override, std::int64_t start_position,
    std::chrono::nanoseconds limit) {
    // The lambda reads through the handle it is passed, not through the store argument above, so
    // the helper has to take its store as a parameter. The other arguments are captured by
    // reference and must outlive the read.
    return read_with_deadline(
        store,
        [&](const storage::StoreHandle& s) {
            return block_page(s, source, page_filter, sort_override, start_position);
        },
        limit);
}

DeadlineRead<storage::TableBlockPage> read_view_records_page_with_deadline(
    const storage::StoreHandle& store, std::string_view table_id,
    std::optional<std::string_view> view_id,
    const std::optional<platform::json::Value>& page_filter,
    const std::optional<platform::json::Value>& sort_override, const storage::PageStart& start,
    std::chrono::nanoseconds limit) {
    return read_with_deadline(
        store,
        [&](const storage::StoreHandle& s) {
            return records_page(s, table_id, view_id, page_filter, sort_override, start);
        },
        limit);
}

// The source, filter and sort are taken by value, so they belong to this call and the lambda's
// references to them stay good until it returns.
std::expected<DeadlineRead<storage::TableBlockPage>, CommandError> explorer_block_page_command(
    OpenWorkspace& workspace, const AccessState& access, storage::TableBlockSource source,
    std::optional<query::FilterSpec> page_filter,
    std::optional<std::vector<query::SortKey>> sort_override, std::int64_t start_position,
    std::chrono::nanoseconds limit, ReadCancel cancel) {
    return run_deadline_read_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& s) {
            return block_page(s, source, page_filter, sort_override, start_position);
        },
        limit, std::move(cancel));
}

std::expected<DeadlineRead<storage::TableBlockPage>, CommandError> explorer_records_page_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::optional<std::string> view_id, std::optional<platform::json::Value> page_filter,
    std::optional<platform::json::Value> sort_override, storage::PageStart start,
    std::chrono::nanoseconds limit, ReadCancel cancel) {
    // The view points at the characters held in view_id, so view_id must not be changed or moved
    // from before the read ends. A missing id stays missing, but an id that is present and empty
    // is still passed on as present.
    std::optional<std::string_view> view;
    if (view_id) view = *view_id;
    return run_deadline_read_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& s) {
            return records_page(s, table_id, view, page_filter, sort_override, start);
        },
        limit, std::move(cancel));
}

std::expected<DeadlineRead<query::AggregateResult>, CommandError> explorer_chart_command(
    OpenWorkspace& workspace, const AccessState& access, query::AggregateSpec spec,
    std::chrono::nanoseconds limit, ReadCancel cancel) {
    return run_deadline_read_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& s) {
            storage::QueryStore query_store(s);
            // The table id is taken from the spec, so the table that is read and the spec that is
            // run cannot name different tables.
            return storage::execute_aggregate(query_store, spec.source.table_id, spec);
        },
        limit, std::move(cancel));
}

}  // namespace zevadev::desktop_runtime
