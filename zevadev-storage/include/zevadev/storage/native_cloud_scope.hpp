#pragma once

// The cloud identity under which this device holds a native copy of a cloud workspace. It is
// stored twice, in the registry entry and in the store's metadata, and both copies must agree.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::platform::json {
class Value;
}

namespace zevadev::storage {

struct NativeCloudScope {
    std::string claim_origin;
    std::string sync_origin;
    std::string issuer;
    std::string subject;
    std::string installation;
    std::string workspace_id;
    std::string instance_id;
    std::uint64_t route_epoch = 0;

    // InvalidValue naming the first broken rule: "native subject", "native installation",
    // "native workspace", "native instance", then "invalid native cloud scope" for the issuer,
    // the route epoch and the two origins.
    std::expected<void, model::StorageError> validate() const;
};

// All eight fields equal, texts byte for byte.
bool native_cloud_scope_eq(const NativeCloudScope& a, const NativeCloudScope& b);

// Compact JSON with the eight keys in declared order.
std::string native_cloud_scope_json(const NativeCloudScope& scope);

// Reads a scope object: all eight keys required, none repeated, no other key; nothing otherwise.
std::optional<NativeCloudScope> native_cloud_scope_from_json(const platform::json::Value& value);
// The same from text; only white space may follow the object.
std::optional<NativeCloudScope> parse_native_cloud_scope(std::string_view text);

// The JSON object of a scope, for embedding in a larger document.
platform::json::Value native_cloud_scope_value(const NativeCloudScope& scope);

// 1 to 64 characters of ASCII letters, digits, "-" and "_" (cloud identities).
bool is_short_cloud_id(std::string_view id) noexcept;

}  // namespace zevadev::storage
