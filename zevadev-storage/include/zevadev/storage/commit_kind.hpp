#pragma once

// The kind and scope of a change commit: what every commit row records about the change, shared
// by the commit writer and the store core's commit-list repairs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevadev::storage {

enum class CommitKind : std::uint8_t {
    manual_edit_batch,
    table_created,
    table_renamed,
    table_deleted,
    field_added,
    field_renamed,
    field_deleted,
    view_changed,
    import_applied,
    list_import_applied,
    provider_results_applied,
    sync_applied,
    local_undo,
    field_type_changed,
    reverted_to_version,
};

struct CommitScope {
    std::vector<std::string> table_ids;
    std::vector<std::string> field_ids;
    std::vector<std::string> record_sample_ids;
    std::optional<std::string> job_id;
    std::optional<std::string> provider_id;
};

}  // namespace zevadev::storage
