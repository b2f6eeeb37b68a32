#pragma once

// The paid-call key of an enrichment row: provider, record, a fingerprint of the row's input and
// the column's configuration hash. Equal parts ask the provider the same question, so a settled
// answer may stand in for a new call. A forced run salts the configuration hash so its keys are
// new.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

struct PaidCallKeyParts {
    std::string provider_id;
    std::string record_id;
    std::string input_hash;
    std::string config_hash;
    friend bool operator==(const PaidCallKeyParts&, const PaidCallKeyParts&) = default;
};

// Without a salt the hash unchanged; with one "force:" + trimmed salt + ":" + hash. EmptyValue
// "force salt" / "config hash" for a blank salt or (salted) a blank hash.
std::expected<std::string, model::StorageError> salted_config_hash(
    std::string_view config_hash, const std::optional<std::string>& force_salt);

// EmptyValue "provider", "record", "input hash" or "config hash" for the first blank part.
std::expected<PaidCallKeyParts, model::StorageError> prepare_paid_call_key(
    std::string_view provider_id, std::string_view record_id, const platform::json::Value& input,
    std::string_view config_hash, const std::optional<std::string>& force_salt);

// The compact JSON object of the parts, members in declaration order: the stored key text.
std::string paid_call_key_text(const PaidCallKeyParts& parts);

}  // namespace zevadev::storage
