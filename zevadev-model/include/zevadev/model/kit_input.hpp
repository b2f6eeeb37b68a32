#pragma once

// Whether a kit instance's input mapping fits the fields of its table.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/field_type.hpp"

namespace zevadev::model {

enum class KitValueType : std::uint8_t { Text, Number, Boolean, Date, Json, Any };

// "text", "number", "boolean", "date", "json", "any"; and back (exact names).
std::string_view kit_value_type_name(KitValueType type) noexcept;
std::optional<KitValueType> kit_value_type_from_name(std::string_view name) noexcept;

// The kind of value a field offers; never Any. Nothing for a Formula without a result type
// and for an Enrichment field: such fields are accepted by every input.
std::optional<KitValueType> kit_value_type_of_field(const FieldType& type) noexcept;

struct KitInput {
    std::string id;
    KitValueType value_type = KitValueType::Any;
};

struct KitTableField {
    std::string id;
    FieldType field_type;
};

struct KitInputProblem {
    struct KitMissing {
        friend bool operator==(const KitMissing&, const KitMissing&) = default;
    };
    struct InputUnmapped {
        std::string input_id;
        friend bool operator==(const InputUnmapped&, const InputUnmapped&) = default;
    };
    struct FieldMissing {
        std::string input_id;
        std::string field_id;
        friend bool operator==(const FieldMissing&, const FieldMissing&) = default;
    };
    struct ValueTypeMismatch {
        std::string input_id;
        std::string field_id;
        friend bool operator==(const ValueTypeMismatch&, const ValueTypeMismatch&) = default;
    };
    std::variant<KitMissing, InputUnmapped, FieldMissing, ValueTypeMismatch> problem;
    friend bool operator==(const KitInputProblem&, const KitInputProblem&) = default;
};

using KitMapping = std::map<std::string, std::string, std::less<>>;

// The problems of an instance, lazily and in input order, at most one per input; never
// KitMissing. Borrows its arguments, which must outlive it.
class KitInputProblems {
public:
    KitInputProblems(std::span<const KitInput> inputs, const KitMapping& mapping,
                     std::span<const KitTableField> fields) noexcept
        : inputs_(inputs), mapping_(&mapping), fields_(fields) {}

    // The next problem, or nothing once the inputs are used up (and ever after).
    std::optional<KitInputProblem> next();
    // The remaining problems.
    std::vector<KitInputProblem> collect();

private:
    std::span<const KitInput> inputs_;
    const KitMapping* mapping_;
    std::span<const KitTableField> fields_;
    std::size_t at_ = 0;
};

inline KitInputProblems kit_input_problems(std::span<const KitInput> inputs,
                                           const KitMapping& mapping,
                                           std::span<const KitTableField> fields) noexcept {
    return KitInputProblems(inputs, mapping, fields);
}

// True when a text is not among the names or repeats an earlier text (byte equality).
bool has_unlisted_or_repeated_name(std::span<const std::string> texts,
                                   const std::set<std::string_view>& names);

}  // namespace zevadev::model
