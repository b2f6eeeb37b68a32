#pragma once

// The check every Json cell text passes before it is stored: at most 64 KiB of valid UTF-8
// without NUL or unpaired surrogate escapes, one JSON value nested at most 64 levels, no string
// or key over 64 KiB. Failures are InvalidJsonCell with a "$.a[0]" style path and a reason.

#include <expected>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

inline constexpr std::size_t kMaxJsonCellBytes = 65'536;
inline constexpr std::size_t kMaxJsonCellDepth = 64;

// The text to store (a leading byte-order mark removed), or InvalidJsonCell.
std::expected<std::string, StorageError> check_json_cell_text(std::string_view text);

}  // namespace zevadev::model
