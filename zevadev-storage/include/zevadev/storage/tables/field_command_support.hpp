#pragma once

// Small pieces the column commands share: the type word and commit note of a field, the
// lookup of a field by id, and the guards every field edit runs first (the table's workspace,
// a Kit that owns the field).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

using model::Field;

inline constexpr std::size_t kMaxCommitNoteBytes = 512;

// "text", "number", "boolean", "date", "json", "formula", "enrichment", "url", "email",
// "phone", "single_select", "multi_select".
std::string_view field_type_word(model::FieldType::Kind kind) noexcept;

// "{label}|{type word}" with the trimmed label cut at a character boundary to stay within 512
// bytes; none for a blank label.
std::optional<std::string> clip_commit_text(std::string_view label, model::FieldType::Kind kind);

const Field* find_field_by_id(const std::vector<Field>& fields, std::string_view field_id);

// StorageError Kit with the Kit's name when a Kit owns the field.
std::expected<void, model::StorageError> guard_kit_field(sqlite3* db, std::string_view field_id);

}  // namespace zevadev::storage
