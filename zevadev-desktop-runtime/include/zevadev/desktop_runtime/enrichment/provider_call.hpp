#pragma once

// Settling a sent provider call: the sender's result read, the answer turned into the value that
// is stored and handed back (a result envelope for enrichment rows; the mapped answer with a
// digest for list-import pages and agent actions), secrets kept out, the size held to its limit,
// and the idempotency record and attempt finalised, record first.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/storage/integration/dispatch_types.hpp"

struct sqlite3;

namespace zevadev::desktop_runtime {

// What a sender gives back: an answer, a failure (network failures as ProviderTransport), or
// nothing sent because the token was cancelled first.
struct SentAnswer {
    std::uint16_t status = 0;
    platform::json::Value body;
    connector_kit::HeaderPairs headers;
};
struct NotSent {};
using SendResult = std::variant<SentAnswer, model::StorageError, NotSent>;

class ProviderSender {
public:
    virtual ~ProviderSender() = default;
    virtual SendResult send(const connector_kit::ProviderHttpRequest& request,
                            const connector_kit::CancellationToken& token) = 0;
};

// The sender over the guarded provider request runner: an answer with its status, body and
// kept headers; the runner's failures (ProviderTransport) as they are; NotSent, without any
// network activity, when the token is cancelled on entry.
class RunnerSender final : public ProviderSender {
public:
    explicit RunnerSender(connector_kit::ProviderHttpTransport& transport) : transport_(transport) {}
    SendResult send(const connector_kit::ProviderHttpRequest& request,
                    const connector_kit::CancellationToken& token) override;

private:
    connector_kit::ProviderHttpTransport& transport_;
};

// The list-import runner's step applying an answered page inside the settling transaction.
using PageStep = std::function<std::expected<void, model::StorageError>(
    sqlite3* db, const platform::json::Value& mapped, std::string_view attempt_id)>;

inline constexpr std::size_t kImportPageAnswerLimit = 1'048'576;

// Lower-case hex SHA-256 of the value's compact text, and the text's length.
std::pair<std::string, std::size_t> answer_digest(const platform::json::Value& value);

storage::DispatchOutcome dispatch_provider_call(sqlite3* db,
                                                const connector_kit::Integration& integration,
                                                const storage::DispatchRequest& request,
                                                std::string_view attempt_id,
                                                std::string_view fingerprint,
                                                const SendResult& sent,
                                                std::span<const std::string> secrets,
                                                const connector_kit::ProviderCatalog& catalog =
                                                    connector_kit::provider_catalog());
// The same and the page step in one immediate transaction (or the caller's): all or nothing.
storage::DispatchOutcome settle_in_transaction(sqlite3* db,
                                               const connector_kit::Integration& integration,
                                               const storage::DispatchRequest& request,
                                               std::string_view attempt_id,
                                               std::string_view fingerprint, const SendResult& sent,
                                               std::span<const std::string> secrets,
                                               const PageStep& page_step,
                                               const connector_kit::ProviderCatalog& catalog =
                                                   connector_kit::provider_catalog());
// {"error": code} with the class's error object when the code is a failure class, then stored.
std::expected<storage::Settlement, model::StorageError> settle_failed_with_class(
    sqlite3* db, const storage::DispatchRequest& request, std::string_view attempt_id,
    std::string_view fingerprint, std::uint16_t status, std::string_view code);
std::expected<storage::Settlement, model::StorageError> settle_failed_with_envelope(
    sqlite3* db, const storage::DispatchRequest& request, std::string_view attempt_id,
    std::string_view fingerprint, std::uint16_t status, std::string_view code,
    platform::json::Value value);

}  // namespace zevadev::desktop_runtime
