#pragma once

// Connection texts: the secret a multi-field credential is saved as, a JSON object
// {"v":2,"provider":<id>,"fields":{<name>:<value>,...}} of at most 4,096 bytes (or the same three
// values as an array). Field values are secrets: every buffer that held one is wiped when it is
// released.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::connector_kit {

inline constexpr std::size_t kMaxConnectionTextBytes = 4096;

// Field name to value, ordered by the names' bytes; values wiped on release.
class RawConnectionFields {
public:
    RawConnectionFields() = default;
    RawConnectionFields(RawConnectionFields&&) noexcept = default;
    RawConnectionFields& operator=(RawConnectionFields&& other) noexcept;
    RawConnectionFields(const RawConnectionFields&) = delete;
    RawConnectionFields& operator=(const RawConnectionFields&) = delete;
    ~RawConnectionFields() { wipe(); }

    // Sets a field; an earlier value of the name is wiped.
    void set(std::string name, std::string value);
    const std::string* find(std::string_view name) const;
    std::size_t size() const noexcept { return fields_.size(); }
    const std::map<std::string, std::string, std::less<>>& entries() const noexcept { return fields_; }
    // Wipes every value and empties the map.
    void wipe() noexcept;

private:
    std::map<std::string, std::string, std::less<>> fields_;
};

// "https://" and the host of an instance address (lower-cased, trailing dots dropped); InvalidValue
// "instance url" for texts over 2,048 bytes, holding "#", "?", "@" or "\", refused by the custom
// endpoint check, with a port other than 443 or a host over 253 bytes.
std::expected<std::string, model::StorageError> normalize_instance_url(std::string_view text);
// The same, with the stricter checks of an address being saved: no address literal as host and,
// as written, no port text but "443". InvalidValue "instance url".
std::expected<std::string, model::StorageError> check_entered_instance_url(std::string_view text);

// The fields of a version-2 connection text of `provider_id`. Every failure (too long,
// unreadable, another version or provider) is InvalidValue "connection".
std::expected<RawConnectionFields, model::StorageError> parse_connection_blob(
    std::string_view provider_id, std::string_view text);

}  // namespace zevadev::connector_kit
