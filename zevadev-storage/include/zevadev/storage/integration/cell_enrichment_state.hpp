#pragma once

// What the inspector and the record explorer show of one enrichment cell: the answer (the stored
// response of the row's latest paid attempt when one matches its current inputs, else the cell's
// own value), why a row has no answer (from the run queue), the provider's name and logo, and the
// entries of an answer's tree that are shown first.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/json_cell_tree.hpp"

namespace zevadev::storage {

class StoreHandle;

struct CellAnswer {
    std::string provider_id;
    std::optional<std::string> attempt_id;  // when the answer is an attempt's stored response
    platform::json::Value answer;
    std::optional<std::uint16_t> http_status;
};

// The answer of one enrichment cell. `row_input` is the row's first resolved call input for the
// configuration and `config_hash` the column's configuration fingerprint, under which its runs
// key their attempts; without an input the cell's own value answers. EmptyValue / InvalidValue
// with "project", "table", "field", "record", "field type", "cell", "cell empty", "cell value" or
// "cell json".
std::expected<CellAnswer, model::StorageError> cell_enrichment_answer(
    const StoreHandle& store, std::string_view project_id, std::string_view table_id,
    std::string_view field_id, std::string_view record_id, const model::EnrichmentConfig& config,
    const std::optional<platform::json::Value>& row_input, std::string_view config_hash);

// The provider label and the tree (500 entries) of a JSON field's cell.
std::expected<std::pair<std::string, JsonTree>, model::StorageError> json_cell_view(
    const StoreHandle& store, std::string_view project_id, std::string_view table_id,
    std::string_view field_id, std::string_view record_id, std::string_view provider_label);

// "enrichment_failed", "provider_result_uncertain" or "enrichment_stopped" from the row's most
// recent failed, needs-review or stopped queue item; none without one.
std::expected<std::optional<std::string>, model::StorageError> cell_run_failure_code(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view record_id);
// {"error": code, "message": sentence}.
platform::json::Value run_failure_detail(std::string_view code);

// The catalog's display name and logo name; an unlisted provider gives its id twice.
std::pair<std::string, std::string> provider_name_and_logo(std::string_view provider_id);

// The entries an answer's view shows first: structured output, the text parts of an AI
// provider's answer, the method's output fields, then other plain members.
std::vector<JsonTreeEntry> answer_display_entries(std::string_view provider_id,
                                                  std::string_view method_id,
                                                  std::span<const JsonTreeEntry> entries);

}  // namespace zevadev::storage
