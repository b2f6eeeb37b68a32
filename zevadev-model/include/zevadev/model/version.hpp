#pragma once

// The version of the record model's stored forms.

namespace zevadev::model {

inline constexpr const char* kModelLibraryName = "zevadev-model";

}  // namespace zevadev::model
