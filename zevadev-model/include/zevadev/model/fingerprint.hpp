#pragma once

// Content names of JSON values: "fp_" and the lower-case hex of SHA-256 over the value's
// canonical text, a zero byte and a domain tag. Run records, preview claims and approval keys
// compare work by these names, so two descriptions of the same work built in a different member
// order name it alike, while the tag keeps equal JSON of different kinds apart.

#include <string>
#include <string_view>

#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// "fp_" and 64 characters of "0123456789abcdef"; compared as plain text.
using Fingerprint = std::string;
inline constexpr std::size_t kFingerprintLength = 67;

// Domain tags of the values fingerprinted across the program.
inline constexpr std::string_view kEnrichmentInputTag = "enrichment_input_v1";
inline constexpr std::string_view kEnrichmentConfigTag = "enrichment_config_v2";
inline constexpr std::string_view kEnrichmentPlanTag = "enrichment_plan_v1";
inline constexpr std::string_view kEnrichmentBatchTag = "enrichment_batch_v1";
inline constexpr std::string_view kLocalListImportTag = "local_list_import_v1";
inline constexpr std::string_view kCloudListImportTag = "cloud_list_import_v1";
inline constexpr std::string_view kAgentPermissionTag = "agent_permission";

// Two digits per byte, high nibble first.
std::string hex_lower(const platform::Sha256Digest& digest);

// The canonical text (platform::json::write_canonical_json) is built in one buffer, then hashed
// with 0x00 and the tag after it; an empty tag still hashes the zero byte.
Fingerprint fingerprint_json(const platform::json::Value& value, std::string_view domain_tag);

}  // namespace zevadev::model
