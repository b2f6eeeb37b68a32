#pragma once

// Operations on formula text that keep the author's layout: field name resolution, the field
// reference spans, the FIRST_NONBLANK step splitter, source normalization and the unknown-field
// issue of previews.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::formula {

// The field a reference text means: its id, its exact label (trimmed) or its label in another
// case; otherwise a message that proposes close labels as {Label}.
std::expected<const model::Field*, std::string> resolve_field_name(
    std::span<const model::Field> fields, std::string_view name);
// As resolve_field_name, failing with UnresolvedName and the labels of the first 50 fields.
std::expected<std::string, model::StorageError> resolve_field_id_by_name(
    std::span<const model::Field> fields, std::string_view name);

struct FieldRefSpan {
    std::size_t start;  // the "{"
    std::size_t end;    // one past the "}"
    std::string field_ref;
    friend bool operator==(const FieldRefSpan&, const FieldRefSpan&) = default;
};
std::expected<std::vector<FieldRefSpan>, model::StorageError> formula_field_ref_spans(
    std::string_view text);

struct SplitFormula {
    std::string main;
    std::optional<std::string> fallback;
    friend bool operator==(const SplitFormula&, const SplitFormula&) = default;
};
std::optional<std::vector<std::string>> split_first_nonblank_steps(std::string_view text);
SplitFormula split_formula_fallback(std::string_view text);
std::string join_first_nonblank_steps(std::span<const std::string> steps);

struct NormalizedFormula {
    std::string text;
    std::vector<std::string> referenced_field_ids;
    friend bool operator==(const NormalizedFormula&, const NormalizedFormula&) = default;
};
std::expected<std::string, model::StorageError> rewrite_field_names_to_ids(
    std::string_view text, std::span<const model::Field> fields);
std::string rewrite_if_empty_chains(std::string_view text);
std::expected<NormalizedFormula, model::StorageError> normalize_formula_source(
    std::string_view text, std::span<const std::string> referenced_field_ids,
    std::span<const model::Field> fields);

struct FormulaIssue {
    const char* code;
    std::string message;
    std::string hint;
    std::optional<std::size_t> position;
};
FormulaIssue unknown_field_issue(std::string_view formula_text, std::string_view field_id,
                                 std::span<const std::string> field_names);

}  // namespace zevadev::formula
