#pragma once

// The two forms in which the enrichment editor shows an output schema: a simple field list and
// the JSON text. The list becomes indented text; a text comes back as a list only when it is
// exactly what the list form would write (members in any order, "required" and
// "additionalProperties" optional), otherwise the editor keeps it as text.
//
// Failures are the one sentence shown under the schema, never a store error.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/output_schema.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime {

// One field of the list form: `required` set means the value is never null; `kind` is one of
// String, Number, Integer or Boolean.
using OutputSchemaField = model::OutputField;

// The schema of the list as indented JSON text (two spaces per level), or the error sentence.
std::expected<std::string, std::string> output_schema_text(
    std::span<const OutputSchemaField> fields);

// The list form of a schema text: absent when the schema is valid but has no list form; the
// error sentence for a text that is not JSON or a schema the rules refuse.
std::expected<std::optional<std::vector<OutputSchemaField>>, std::string> output_fields_of_schema(
    std::string_view text);

// An InvalidArgument error's own reason; every other error's display text.
std::string storage_error_message(const model::StorageError& error);

}  // namespace zevadev::desktop_runtime
