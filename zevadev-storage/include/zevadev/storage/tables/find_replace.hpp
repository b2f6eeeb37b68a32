#pragma once

// Find and replace over one field of a table: a dry run that counts what would change, and the
// apply that writes every change in one undoable "Find and replace" commit with its audit event
// and, in a synchronised workspace, one "upsert_cells" operation per changed record.
//
// The search runs in memory (RE2) over every record of the table in row order; nothing of the
// request reaches SQL text. A new text that does not fit the field (an unknown choice, a bad
// e-mail) leaves the cell as it is and is counted as refused. The apply scans inside its
// immediate transaction, so it writes exactly the changes of the records as they are then.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/find_replace.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

class StoreHandle;

struct FindReplaceRequest {
    std::string field_id;
    model::FindReplaceSpec options;
};

struct FindReplaceSample {
    std::string record_id;
    std::string before;  // the text the search saw
    std::string after;   // before conversion for the field's type
    friend bool operator==(const FindReplaceSample&, const FindReplaceSample&) = default;
};

inline constexpr std::size_t kFindReplaceSamples = 5;

struct FindReplacePreview {
    std::vector<FindReplaceSample> samples;  // the first five changes in row order
    std::uint64_t changed = 0;
    std::uint64_t refused = 0;
};

struct FindReplaceOutcome {
    std::string commit_id;
    std::uint64_t changed = 0;
    std::uint64_t refused = 0;
};

// Text, URL, e-mail, phone and single-select fields can be searched (a choice by its name).
// InvalidValue "table", "field", "field type", or the request's own limits ("replacement",
// "find", "find pattern").
std::expected<FindReplacePreview, model::StorageError> preview_find_replace(
    const StoreHandle& store, std::string_view table_id, const FindReplaceRequest& request);

// As the preview, then writes the changes; InvalidValue "nothing to replace" when no record
// would change (also when some were refused). `from_agent` marks an agent's commit.
std::expected<FindReplaceOutcome, model::StorageError> find_replace_cells(
    const StoreHandle& store, std::string_view table_id, const FindReplaceRequest& request,
    bool from_agent);

}  // namespace zevadev::storage
