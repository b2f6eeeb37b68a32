#pragma once

// The dashboard explorer's page reads: a table block's page and a view's records page, each
// under the read deadline on the workspace's reader. A read stopped at its deadline answers
// "timed out" rather than failed; the workspace's commands are never held up by it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/command/read_deadline.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/aggregate_rank.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"

namespace zevadev::desktop_runtime {

// The bodies, on a store handle of the workspace (its workspace id names the workspace).
DeadlineRead<storage::TableBlockPage> read_table_block_page_with_deadline(
    const storage::StoreHandle& store, const storage::TableBlockSource& source,
    const std::optional<query::FilterSpec>& page_filter,
    const std::optional<std::vector<query::SortKey>>& sort_override, std::int64_t start_position,
    std::chrono::nanoseconds limit = kReadDeadline);
DeadlineRead<storage::TableBlockPage> read_view_records_page_with_deadline(
    const storage::StoreHandle& store, std::string_view table_id,
    std::optional<std::string_view> view_id,
    const std::optional<platform::json::Value>& page_filter,
    const std::optional<platform::json::Value>& sort_override, const storage::PageStart& start,
    std::chrono::nanoseconds limit = kReadDeadline);

// Frame commands, capability 0, on the workspace's reader.
std::expected<DeadlineRead<storage::TableBlockPage>, CommandError> explorer_block_page_command(
    OpenWorkspace& workspace, const AccessState& access, storage::TableBlockSource source,
    std::optional<query::FilterSpec> page_filter,
    std::optional<std::vector<query::SortKey>> sort_override, std::int64_t start_position,
    std::chrono::nanoseconds limit = kReadDeadline, ReadCancel cancel = {});
std::expected<DeadlineRead<storage::TableBlockPage>, CommandError> explorer_records_page_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::optional<std::string> view_id, std::optional<platform::json::Value> page_filter,
    std::optional<platform::json::Value> sort_override, storage::PageStart start,
    std::chrono::nanoseconds limit = kReadDeadline, ReadCancel cancel = {});
// One chart block's aggregate over its table, the same way.
std::expected<DeadlineRead<query::AggregateResult>, CommandError> explorer_chart_command(
    OpenWorkspace& workspace, const AccessState& access, query::AggregateSpec spec,
    std::chrono::nanoseconds limit = kReadDeadline, ReadCancel cancel = {});

}  // namespace zevadev::desktop_runtime
