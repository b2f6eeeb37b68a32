#pragma once

// The stored answer of one provider attempt, read back as a sample document. The least of the
// enrichment-run store this side needs; the run store itself will own the tables' writers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

class StoreHandle;

struct AttemptResponse {
    std::string provider_id;
    platform::json::Value response;
    std::optional<std::uint16_t> http_status;
};

// The attempt's provider and the response its idempotency record keeps. InvalidValue
// "attempt id" for an id that breaks the identifier rule or names no attempt, "attempt
// response" when no parseable response is stored, "http status" for a status above 65535.
std::expected<AttemptResponse, model::StorageError> read_attempt_response(
    const StoreHandle& store, std::string_view attempt_id);

}  // namespace zevadev::storage
