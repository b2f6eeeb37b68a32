/*
 * Checks that the inputs a kit declares are mapped to table fields of a fitting value type.
 * KitInputProblems steps through the inputs and looks up the mapped field id, then the field, then
 * the value type the field offers, stopping at the first problem of each input. The position is
 * kept between calls, so next() hands out problems one by one and collect() drains what is left.
 */
#include "zevadev/model/kit_input.hpp"

#include <array>

namespace zevadev::model {

namespace {
// The position is the numeric value of KitValueType, and both lookups below cast between the two,
// so the order must follow the enum.
constexpr std::array<std::string_view, 6> kNames = {"text", "number", "boolean",
                                                    "date", "json",   "any"};
}

std::string_view kit_value_type_name(KitValueType type) noexcept {
    return kNames[static_cast<std::size_t>(type)];
}

std::optional<KitValueType> kit_value_type_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<KitValueType>(i);
    return std::nullopt;
}

// An empty result means the type is not known here, as for enrichments and formulas without a
// result type. It is not an error, and next() accepts such a field for whatever type is wanted.
std::optional<KitValueType> kit_value_type_of_field(const FieldType& type) noexcept {
    switch (type.kind()) {
        case FieldType::Kind::Text:
        case FieldType::Kind::Url:
        case FieldType::Kind::Email:
        case FieldType::Kind::Phone:
        case FieldType::Kind::SingleSelect: return KitValueType::Text;
        case FieldType::Kind::Number: return KitValueType::Number;
        case FieldType::Kind::Boolean: return KitValueType::Boolean;
        case FieldType::Kind::Date: return KitValueType::Date;
        case FieldType::Kind::Json:
        case FieldType::Kind::MultiSelect: return KitValueType::Json;
        case FieldType::Kind::Formula: {
            const auto& result = type.if_formula()->result_type;
            if (!result) return std::nullopt;
            switch (*result) {
                case FormulaResultType::Number: return KitValueType::Number;
                case FormulaResultType::Boolean: return KitValueType::Boolean;
                case FormulaResultType::Text: return KitValueType::Text;
                case FormulaResultType::Date: return KitValueType::Date;
            }
            return std::nullopt;
        }
        case FieldType::Kind::Enrichment: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<KitInputProblem> KitInputProblems::next() {
    while (at_ < inputs_.size()) {
        // The position moves on before the checks, so the next call resumes at the following input
        // and an input yields at most one problem.
        const KitInput& input = inputs_[at_++];
        const auto mapped = mapping_->find(input.id);
        if (mapped == mapping_->end())
            return KitInputProblem{KitInputProblem::InputUnmapped{input.id}};
        const std::string& field_id = mapped->second;
        const KitTableField* field = nullptr;
        for (const KitTableField& f : fields_) {
            if (f.id == field_id) {
                field = &f;
                break;
            }
        }
        if (!field) return KitInputProblem{KitInputProblem::FieldMissing{input.id, field_id}};
        // Any skips the type comparison, but the field must still be mapped and present.
        if (input.value_type == KitValueType::Any) continue;
        const auto offered = kit_value_type_of_field(field->field_type);
        if (offered && *offered != input.value_type)
            return KitInputProblem{KitInputProblem::ValueTypeMismatch{input.id, field_id}};
    }
    return std::nullopt;
}

std::vector<KitInputProblem> KitInputProblems::collect() {
    std::vector<KitInputProblem> out;
    while (auto p = next()) out.push_back(std::move(*p));
    return out;
}

// True for a text outside names or one that occurs twice, so ["a","a"] fails even when "a" is
// listed. Names that are not used are not reported, and an empty list gives false.
bool has_unlisted_or_repeated_name(std::span<const std::string> texts,
                                   const std::set<std::string_view>& names) {
    std::set<std::string_view> accepted;
    for (const std::string& text : texts) {
        if (!names.contains(text)) return true;
        if (!accepted.insert(text).second) return true;
    }
    return false;
}

}  // namespace zevadev::model
