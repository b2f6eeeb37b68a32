#pragma once

// A short, safe description of a table for AI agents: its first 60 fields with their types,
// what each seems to hold, how full it is and up to two masked example values, read from at
// most 50 rows whatever the table's size.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_semantics.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/table_profile_source.hpp"

namespace zevadev::model {

struct FieldProfile {
    std::string id;
    std::string label;
    std::vector<std::string> samples;     // at most 2, masked and cut to 32 characters
    std::vector<std::string> json_paths;  // Json and Enrichment fields: up to 6 scalar paths
    std::optional<std::string> enrichment_source;  // "provider/method -> output path"
    std::string_view type_name;                    // field_type_name
    double fill_rate = 0;  // share of sampled rows with a value, two decimals
    std::optional<FieldSemantic> semantic;
    friend bool operator==(const FieldProfile&, const FieldProfile&) = default;
};

struct TableProfile {
    std::string table_id;
    std::string table_name;
    std::vector<FieldProfile> fields;
    std::uint64_t record_count = 0;
    std::uint64_t omitted_field_count = 0;
    friend bool operator==(const TableProfile&, const TableProfile&) = default;
};

inline constexpr std::size_t kProfileMaxFields = 60;
inline constexpr std::size_t kProfileSampleRows = 50;

// Store errors pass on unchanged; a missing table is InvalidValue "table". Values that fit no
// rule only leave their entries emptier.
std::expected<TableProfile, StorageError> build_table_profile(const TableProfileSource& store,
                                                              std::string_view table_id);

}  // namespace zevadev::model
