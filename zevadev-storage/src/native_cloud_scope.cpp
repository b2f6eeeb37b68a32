/*
 * Checks, compares and converts the set of eight values that ties a store to a cloud workspace.
 * Reading from JSON is strict about shape, since the eight keys must each appear once and no
 * others may, but it does not apply the length, character or range rules. Those belong to
 * validate, so a caller that parses a scope has to call it as well before relying on the values.
 * Writing uses the same key names that the reader expects.
 */
#include "zevadev/storage/native_cloud_scope.hpp"

#include <array>

#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;

namespace {

// Up to this value a double holds each integer exactly, so the number survives JSON readers that
// store numbers as doubles.
constexpr std::uint64_t max_route_epoch = 9007199254740991ULL;  // 2^53 - 1

// Limits are inclusive and count bytes. The range 0x21 to 0x7e runs from '!' to '~', so spaces,
// control characters and non-ASCII bytes are refused.
bool printable_without_space(std::string_view text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max) return false;
    for (unsigned char c : text) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

// The order is tied to native_cloud_scope_from_json: an index here selects the target field there,
// and index 7, route_epoch, is the one numeric value. Reordering one side alone would store values
// in the wrong fields.
constexpr std::array<std::string_view, 8> scope_keys{"claim_origin", "sync_origin",  "issuer",
                                                     "subject",      "installation", "workspace_id",
                                                     "instance_id",  "route_epoch"};

}  // namespace

// Accepts 1 to 64 ASCII letters, digits, '-' or '_'. Explicit ranges keep the result independent
// of the locale.
bool is_short_cloud_id(std::string_view id) noexcept {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::expected<void, StorageError> NativeCloudScope::validate() const {
    if (!is_short_cloud_id(subject))
        return std::unexpected(StorageError::invalid_value("native subject"));
    if (!is_short_cloud_id(installation)) {
        return std::unexpected(StorageError::invalid_value("native installation"));
    }
    if (!is_short_cloud_id(workspace_id)) {
        return std::unexpected(StorageError::invalid_value("native workspace"));
    }
    if (!is_short_cloud_id(instance_id)) {
        return std::unexpected(StorageError::invalid_value("native instance"));
    }
    bool issuer_ok = printable_without_space(issuer, 8, 2048) && issuer.rfind("https://", 0) == 0;
    // Zero is refused, so a default or unset epoch of 0 does not pass.
    bool epoch_ok = route_epoch >= 1 && route_epoch <= max_route_epoch;
    if (!issuer_ok || !epoch_ok || !printable_without_space(claim_origin, 1, 2048) ||
        !printable_without_space(sync_origin, 1, 2048)) {
        return std::unexpected(StorageError::invalid_value("invalid native cloud scope"));
    }
    return {};
}

// Compares all eight fields exactly, with no normalising: origins that differ by a trailing slash
// count as different. A new field has to be added here too, or scopes differing in it would
// compare equal.
bool native_cloud_scope_eq(const NativeCloudScope& a, const NativeCloudScope& b) {
    return a.claim_origin == b.claim_origin && a.sync_origin == b.sync_origin &&
           a.issuer == b.issuer && a.subject == b.subject && a.installation == b.installation &&
           a.workspace_id == b.workspace_id && a.instance_id == b.instance_id &&
           a.route_epoch == b.route_epoch;
}

// Does not validate. The key names must match scope_keys, because the reader rejects unknown or
// missing ones.
json::Value native_cloud_scope_value(const NativeCloudScope& scope) {
    auto v = json::Value::object();
    v.append("claim_origin", json::Value::string(scope.claim_origin));
    v.append("sync_origin", json::Value::string(scope.sync_origin));
    v.append("issuer", json::Value::string(scope.issuer));
    v.append("subject", json::Value::string(scope.subject));
    v.append("installation", json::Value::string(scope.installation));
    v.append("workspace_id", json::Value::string(scope.workspace_id));
    v.append("instance_id", json::Value::string(scope.instance_id));
    v.append("route_epoch", json::Value::from_u64(scope.route_epoch));
    return v;
}

std::string native_cloud_scope_json(const NativeCloudScope& scope) {
    return json::to_compact(native_cloud_scope_value(scope));
}

std::optional<NativeCloudScope> native_cloud_scope_from_json(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    NativeCloudScope scope;
    std::array<bool, 8> seen{};
    for (const auto& member : value.members()) {
        std::size_t slot = scope_keys.size();
        for (std::size_t i = 0; i < scope_keys.size(); ++i) {
            if (scope_keys[i] == member.key) slot = i;
        }
        // A slot still equal to 8 means the key matched nothing; a slot already seen means a
        // repeated key. Both reject the whole object.
        if (slot == scope_keys.size() || seen[slot]) return std::nullopt;
        seen[slot] = true;
        if (slot == 7) {
            // The upper limit is not applied here: 9007199254740992 fits 64 bits and is refused
            // later by validate.
            auto n = member.value.is_number() ? member.value.as_u64() : std::nullopt;
            if (!n) return std::nullopt;
            scope.route_epoch = *n;
            continue;
        }
        if (!member.value.is_string()) return std::nullopt;
        // Slots 0 to 6 index this list in scope_keys order. Slot 7 has already continued above, so
        // the index stays in bounds.
        std::string* fields[] = {&scope.claim_origin, &scope.sync_origin,  &scope.issuer,
                                 &scope.subject,      &scope.installation, &scope.workspace_id,
                                 &scope.instance_id};
        *fields[slot] = member.value.as_string();
    }
    // Needed because an object with too few keys passes the loop without an error.
    for (bool s : seen) {
        if (!s) return std::nullopt;
    }
    return scope;
}

std::optional<NativeCloudScope> parse_native_cloud_scope(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::nullopt;
    return native_cloud_scope_from_json(*parsed);
}

}  // namespace zevadev::storage
