/*
 * Builds the text key that identifies a paid call from the provider, the record, a hash of the
 * input and a hash of the configuration. Equal parts give equal text, so keys can be compared as
 * strings. A force salt is worked into the configuration hash, so a forced call gets a key apart
 * from the unforced one.
 */
#include "zevadev/storage/integration/paid_call_key.hpp"

#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;

// Salt "x" and hash "abc" give "force:x:abc", and " x " gives the same. A salt that is present but
// blank is an error, not the same as no salt.
std::expected<std::string, StorageError> salted_config_hash(
    std::string_view config_hash, const std::optional<std::string>& force_salt) {
    if (!force_salt) return std::string(config_hash);
    const std::string_view salt = model::trim_white_space(*force_salt);
    if (salt.empty()) return std::unexpected(StorageError::empty_value("force salt"));
    // Has to be tested before the prefix goes on: "force:x:" is not blank and would pass the later
    // test in prepare_paid_call_key.
    if (model::is_blank(config_hash)) return std::unexpected(StorageError::empty_value("config hash"));
    std::string out = "force:";
    out += salt;
    out += ':';
    out += config_hash;
    return out;
}

std::expected<PaidCallKeyParts, StorageError> prepare_paid_call_key(
    std::string_view provider_id, std::string_view record_id, const json::Value& input,
    std::string_view config_hash, const std::optional<std::string>& force_salt) {
    std::string input_hash = model::fingerprint_json(input, "");
    auto config = salted_config_hash(config_hash, force_salt);
    if (!config) return std::unexpected(config.error());
    if (model::is_blank(provider_id)) return std::unexpected(StorageError::empty_value("provider"));
    if (model::is_blank(record_id)) return std::unexpected(StorageError::empty_value("record"));
    if (model::is_blank(input_hash)) return std::unexpected(StorageError::empty_value("input hash"));
    // Catches a blank hash without a salt, which salted_config_hash passes through unchecked.
    if (model::is_blank(*config)) return std::unexpected(StorageError::empty_value("config hash"));
    return PaidCallKeyParts{std::string(provider_id), std::string(record_id), std::move(input_hash),
                            std::move(*config)};
}

// The member names and their order are part of the key. Changing either would stop new keys from
// matching those already stored.
std::string paid_call_key_text(const PaidCallKeyParts& parts) {
    json::Value v = json::Value::object();
    v.append("provider_id", json::Value::string(parts.provider_id));
    v.append("record_id", json::Value::string(parts.record_id));
    v.append("input_hash", json::Value::string(parts.input_hash));
    v.append("config_hash", json::Value::string(parts.config_hash));
    return json::to_compact(v);
}

}  // namespace zevadev::storage
