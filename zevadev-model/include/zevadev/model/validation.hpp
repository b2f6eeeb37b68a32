#pragma once

// Rules for the names users give things (tables, fields, views, kits, credentials, ...), the
// uniqueness of field labels and the loose match key by which names are compared.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

// A name must not be blank, must have fewer than 256 characters (surrounding white space
// counted) and must hold no control, invisible or bidirectional formatting character.
// Failure: InvalidValue with `label`. The value is never altered.
std::expected<void, StorageError> validate_display_name(const char* label, std::string_view value);

// `wanted`, trimmed, or the first of "… 2", "… 3", … (cut to 80 bytes in all) that no label
// of `existing` takes, compared trimmed and lower-cased. Leave out the field being renamed.
std::string unique_field_label(std::string_view wanted, std::span<const std::string> existing);

// The alphanumeric characters of a name, lower-cased by the full Unicode mapping; accents stay.
std::string normalize_match_key(std::string_view name);

}  // namespace zevadev::model
