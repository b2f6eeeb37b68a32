#pragma once

// The store read behind the grid's select-all, through the command frame (access checks and
// attribution) on a background thread.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zevadev/query/filter_spec.hpp"

namespace zevadev::desktop_runtime {
struct OpenWorkspace;
struct AccessState;
}  // namespace zevadev::desktop_runtime

namespace zevadev::app {

// The ids a select-all takes: at most 5,000 in view order; beyond that the total and the
// digest of every matched id stand for them.
struct ViewRecordIds {
    std::vector<std::string> ids;
    std::uint64_t total = 0;
    bool has_more = false;
    std::string ids_digest;  // only with has_more
};

std::expected<ViewRecordIds, std::string> list_view_record_ids(
    desktop_runtime::OpenWorkspace& workspace, const desktop_runtime::AccessState& access,
    const std::string& table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sorts);

}  // namespace zevadev::app
