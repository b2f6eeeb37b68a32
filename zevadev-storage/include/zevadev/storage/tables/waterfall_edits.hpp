#pragma once

// Changing an existing waterfall: its steps (kept, reordered, added, dropped), their keys and
// accept lists, its label, run condition, inputs and credit cap. The new and changed columns are
// written in one commit; the step columns then take the places of the waterfall's steps in the
// default view, in the new step order. A step that leaves the waterfall stays in the table as an
// enrichment column without run condition; no field is deleted.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zevadev::storage {

class StoreHandle;

struct WaterfallKeyChoice {
    CredentialChoice credential_choice = CredentialChoice::own_key;
    std::optional<std::string> credential_id;
};

struct WaterfallEdit {
    struct ExistingStep {
        std::string field_id;
    };
    using Step = std::variant<ExistingStep, WaterfallStepSpec>;
    struct KeepCondition {};
    struct ClearCondition {};
    using RunCondition = std::variant<KeepCondition, ClearCondition, std::string>;

    std::vector<Step> steps;
    std::optional<std::string> label;  // none: the result column keeps its label
    RunCondition run_condition = KeepCondition{};
    std::optional<std::uint32_t> max_credits_per_row;  // none: the steps' smallest cap
    std::optional<SharedInputs> inputs;                // none: read from the current steps
    std::map<std::string, WaterfallKeyChoice, std::less<>> key_choices;  // existing step -> key
    std::optional<bool> strict;                                          // none: keep
};

struct WaterfallEditRequest {
    std::string result_field_id;
    WaterfallEdit edit;
};

// Applies the edit with an "Edit {capability label} waterfall" commit. Errors, before anything
// is written: InvalidValue "table", "field", "waterfall", "waterfall steps", "waterfall step",
// "waterfall key", "waterfall accept", "waterfall strict", "field label", "provider pack",
// "waterfall capability", "waterfall input", MissingInput, InvalidArgument
// "max_credits_per_row" or "run_condition", InvalidFormulaExpression. A failure placing the
// columns afterwards is returned although the edit is committed.
std::expected<CreatedWaterfall, model::StorageError> apply_waterfall_edit(
    const StoreHandle& store, std::string_view table_id, const WaterfallEditRequest& request,
    const std::optional<std::vector<std::string>>& managed_providers = std::nullopt);

// The marker a cloud workspace keeps when an edit changed the order of kept steps:
// "cloud_waterfall_reordered:<table>:<result field>" holding the edit's commit id.
struct WaterfallReorderMarker {
    std::string result_field_id;
    std::string commit_id;
    friend bool operator==(const WaterfallReorderMarker&, const WaterfallReorderMarker&) = default;
};

// One row (the key's rest after the table's prefix, the value): InvalidValue "field" or
// "commit" for a text that is no id; StorageFailed for a value of another type.
std::expected<WaterfallReorderMarker, model::StorageError> read_reorder_marker_row(sqlite3_stmt* row);

// The table's markers by key, at most `limit`; the first bad row ends the reading.
std::expected<std::vector<WaterfallReorderMarker>, model::StorageError> list_waterfall_reorder_markers(
    sqlite3* db, std::string_view table_id, std::int64_t limit);

}  // namespace zevadev::storage
