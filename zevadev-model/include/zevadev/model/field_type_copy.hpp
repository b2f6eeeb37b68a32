#pragma once

// Field copies for a forked table: every reference to a source field id inside a copied field
// type (and inside copied cell documents) is made to name the new field.

#include <expected>
#include <map>
#include <string>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// Old field id to new field id, ordered by the bytes of the old id.
using FieldIdMap = std::map<std::string, std::string, std::less<>>;

// Rewrites a value tree in place: a string equal to an old id becomes the new id; in other
// strings with a '{' every "{old}", "{old/" and "{old!" is rewritten; member names equal to an
// old id are renamed (a name met twice keeps the later value at the earlier place).
void remap_field_ids(platform::json::Value& tree, const FieldIdMap& ids);

// The copy of a source field under its new id (a fresh "field_..." id when the map has none),
// with the ids inside its type rewritten. Failure: InvalidValue "field type".
std::expected<Field, StorageError> copy_field_for_fork(const Field& source, const FieldIdMap& ids);

}  // namespace zevadev::model
