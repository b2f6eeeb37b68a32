#pragma once

// One provider call to dispatch and what every dispatch returns. The dispatch itself lives above
// the store (it drives an integration); the store's attempt records read and answer these types.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/paid_call_key.hpp"

namespace zevadev::storage {

struct EnrichmentRowPurpose {
    std::optional<PaidCallKeyParts> parts;
};
struct ImportPagePurpose {
    std::string paid_call_key;
    std::uint32_t page = 0;
};
struct AgentActionPurpose {
    PaidCallKeyParts parts;
};
using DispatchPurpose = std::variant<EnrichmentRowPurpose, ImportPagePurpose, AgentActionPurpose>;

struct DispatchRequest {
    DispatchPurpose purpose = EnrichmentRowPurpose{};
    std::string workspace_id;
    std::string provider_id;
    std::string intent_id;  // fresh for each try
    std::string operation;
    std::string fingerprint_domain;
    std::string limiter_key;
    platform::json::Value input;
};

// The paid-call key text of a purpose, or none (a row without key parts).
std::optional<std::string> derive_paid_call_key(const DispatchPurpose& purpose);

// Why a dispatch sent nothing.
enum class ClaimState : std::uint8_t { cancelled, in_progress, needs_review, replay };

struct Settlement {
    std::string fingerprint;
    std::optional<std::string> attempt_id;
    std::optional<platform::json::Value> stored_value;
    std::optional<std::uint16_t> http_status;
    std::optional<std::string> failure_code;
    ClaimState claim = ClaimState::cancelled;  // read for NotDispatched only
};

struct Answered {
    Settlement settlement;
};
struct TransportUnresolved {
    Settlement settlement;
};
struct TransportUnreached {
    Settlement settlement;
};
struct NotDispatched {
    Settlement settlement;
};
using DispatchOutcome = std::variant<Answered, TransportUnresolved, TransportUnreached,
                                     NotDispatched, model::StorageError>;

// The settlement of every variant but the error.
const Settlement* outcome_settlement(const DispatchOutcome& outcome) noexcept;

}  // namespace zevadev::storage
