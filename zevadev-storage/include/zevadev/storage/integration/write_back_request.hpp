#pragma once

// The typed requests of the built-in table methods, read from a column's input bindings once
// per run, before anything is written: paths become JSON Pointers, the overwrite choice a flag,
// the limit a number. Independent of the configuration check: these readers take what a run can
// use and refuse the rest, each failure InvalidValue with the input's label.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

inline constexpr std::uint64_t kDefaultFindRequestLimit = 10;

struct SendRequest {
    std::string target_table;
    std::vector<std::pair<std::string, std::string>> mappings;  // (source, target field id)
    std::optional<std::string> match_field;
    bool fill_empty = false;
    std::optional<std::pair<std::string, std::string>> list_source;  // (field id, pointer)
    std::vector<std::string> item_keys;                              // pointers
};

struct FindRowsRequest {
    std::string value_field;
    std::vector<std::string> return_fields;
    std::uint64_t limit = kDefaultFindRequestLimit;
    std::string target_table;
    std::string target_field;
};

// A JSON Pointer (trimmed, checked) or a dotted path as a pointer. InvalidValue "inputs.path".
std::expected<std::string, model::StorageError> path_to_pointer(std::string_view path);

// The constant text bound to `key`, unchanged, when its trimmed form is not empty; else
// InvalidValue with `label`.
std::expected<std::string, model::StorageError> required_text_input(const model::InputMap& inputs,
                                                                   std::string_view key,
                                                                   const char* label);

// send_list reads "list" and "item_key" too; any other method id reads as send_row. Labels
// "inputs.mapping", "inputs.path", "inputs.overwrite", "inputs.match_field", "inputs.list",
// "inputs.item_key", "inputs.target_table".
std::expected<SendRequest, model::StorageError> read_send_request(
    const model::EnrichmentConfig& config);

// Labels "inputs.value", "inputs.return_fields", "inputs.limit", "inputs.target_table",
// "inputs.target_field". No upper bound on the limit here.
std::expected<FindRowsRequest, model::StorageError> read_find_request(const model::InputMap& inputs);

}  // namespace zevadev::storage
