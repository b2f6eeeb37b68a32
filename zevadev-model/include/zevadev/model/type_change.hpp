#pragma once

// Carrying a field's cells over when its type changes: each value becomes its text and is read
// by the new type leniently; select fields keep their ids between select types and turn into
// their choice names otherwise. A tally counts what was converted, emptied and dropped.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

struct ConversionOutcome {
    enum class Kind : std::uint8_t { Converted, Emptied, Dropped };
    Kind kind = Kind::Emptied;
    CellValue value;  // Converted only; never Null

    static ConversionOutcome converted(CellValue v) { return {Kind::Converted, std::move(v)}; }
    static ConversionOutcome emptied() { return {Kind::Emptied, {}}; }
    static ConversionOutcome dropped() { return {Kind::Dropped, {}}; }
    friend bool operator==(const ConversionOutcome&, const ConversionOutcome&) = default;
};

// InvalidValue "field type" for a new Formula or Enrichment type.
std::expected<ConversionOutcome, StorageError> convert_cell_via_text(const CellValue& old_value,
                                                                     const FieldType& new_type);
std::expected<ConversionOutcome, StorageError> convert_cell_for_type_change(
    const CellValue& old_value, const FieldType& old_type, const FieldType& new_type);

struct ConversionExample {
    std::string record_id;
    CellValue old_value;
    ConversionOutcome outcome;
    friend bool operator==(const ConversionExample&, const ConversionExample&) = default;
};

inline constexpr std::size_t kConversionExamples = 5;

struct ConversionTally {
    std::vector<ConversionExample> dropped_examples;    // at most 5, in the order met
    std::vector<ConversionExample> converted_examples;  // at most 5
    std::uint64_t converted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t emptied = 0;
};

struct ConversionReport {
    std::vector<ConversionExample> examples;  // dropped first, then converted; at most 5
    std::uint64_t converted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t emptied = 0;
};

void record_conversion(ConversionTally& tally, std::string record_id, CellValue old_value,
                       ConversionOutcome outcome);
ConversionReport finish_conversion_tally(ConversionTally tally);

}  // namespace zevadev::model
