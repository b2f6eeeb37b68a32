#pragma once

// Paid-call preview tokens: a signed statement of what was shown before a paid run was agreed
// to. The token is self-contained (base64url of the claims JSON, ".", base64url of its
// HMAC-SHA-256) under a key that lives only in this process, so a token never outlives it.
// Callers compare the verified claims with the run they are about to start.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/run_mode.hpp"
#include "zevadev/model/run_mode_json.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

inline constexpr std::size_t kPreviewKeySize = 32;
using PreviewSigningKey = std::array<std::uint8_t, kPreviewKeySize>;

// Drawn once from the OS random source on first use, then held in memory only.
const PreviewSigningKey& process_preview_signing_key();

enum class PreviewJobKind : std::uint8_t { enrichment, list_import, provider_action };

struct PreviewCredentialBinding {
    std::optional<std::string> credential_id;
    std::optional<std::int64_t> authority_version;
    friend bool operator==(const PreviewCredentialBinding&,
                           const PreviewCredentialBinding&) = default;
};

// Members are written in this order; see write_preview_claims.
struct PreviewClaims {
    std::optional<PreviewCredentialBinding> credential_binding;
    std::string workspace_id;
    std::string intent_id;
    std::string fingerprint;
    std::string paid_call_preview_hash;
    std::uint64_t max_calls = 0;
    std::int64_t expires_at = 0;  // UTC ms; still accepted at this instant
    PreviewJobKind job_kind = PreviewJobKind::enrichment;
    std::optional<std::string> table_id;
    std::optional<std::uint32_t> max_pages;
    std::optional<std::uint32_t> max_rows;
    std::optional<std::string> config_hash;
    std::optional<std::string> field_id;
    std::optional<model::EnrichmentRunMode> selection_mode;
    std::optional<std::int64_t> selection_cutoff_ms;
    std::optional<bool> force;
    std::optional<model::EnrichmentOutcomeScope> outcome_scope;
    std::optional<platform::json::Value> route;  // returned unchanged, never interpreted
    friend bool operator==(const PreviewClaims&, const PreviewClaims&) = default;
};

// Compact JSON in the fixed member order: "credential_binding" only with a binding, the
// optional members from "table_id" to "force" always (null when absent), "outcome_scope" and
// "route" only when present. False when a text is not UTF-8.
bool write_preview_claims(const PreviewClaims& claims, std::string& out);

// InvalidValue "preview credential binding", "enrichment preview caps", "list import preview
// caps" or "provider action preview caps"; the first failing rule decides.
std::expected<void, model::StorageError> validate_preview_claims(const PreviewClaims& claims);

// Claims check, then InvalidValue "preview claims" when they cannot be written and "preview
// token" when the token would fall outside 32..4096 characters.
std::expected<std::string, model::StorageError> mint_preview_token(const PreviewSigningKey& key,
                                                                   const PreviewClaims& claims);

// InvalidValue "preview token" for any malformed, mis-signed or unreadable token, the claims
// check's label, then "preview token expired" once now_ms is past "expires_at".
std::expected<PreviewClaims, model::StorageError> verify_preview_token(const PreviewSigningKey& key,
                                                                      std::string_view token,
                                                                      std::int64_t now_ms);

}  // namespace zevadev::connector_kit
