#pragma once

// The one interface through which the catalog, the credential views, enrichment runs and list
// imports reach an outside data provider, and the request it builds.
//
// An integration is an immutable object shared by reference counting; any thread may call any
// operation at any time and no operation keeps state between calls. The 21 operations are
// declared in their fixed slot order. Declared providers implement them over their connector
// definition; saved custom HTTP methods implement them with an object of their own, so callers
// never know which kind they hold.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/connector_kit/integration/provider_request.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/result_contract.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::connector_kit {

using model::StorageError;
using storage::OutcomeClass;
using storage::ResultCapability;

template <class T>
using Result = std::expected<T, StorageError>;


// Whether a call that may have reached the provider may be sent again.
enum class ResendPolicy : std::uint8_t { never, until_received };

struct ProviderIdentity {
    std::string_view provider;  // lives as long as the program
    ResendPolicy resend = ResendPolicy::never;
};

// Provider-call failure classes, in their JSON order; the first six are the runner's classes
// by status.
using storage::ProblemClass;
using storage::problem_class_name;
using storage::problem_class_from_code;

// The paging of a list method.
enum class PaginationKind : std::uint8_t { none, cursor, page, offset };

// The position of one page of a list import. Every import starts at Page 1.
struct PageToken {
    std::uint32_t page = 1;
    friend bool operator==(const PageToken&, const PageToken&) = default;
};
struct CursorToken {
    std::string cursor;
    friend bool operator==(const CursorToken&, const CursorToken&) = default;
};
struct OffsetToken {
    std::uint64_t offset = 0;
    std::uint32_t page_size = 0;
    friend bool operator==(const OffsetToken&, const OffsetToken&) = default;
};
using ListPageToken = std::variant<PageToken, CursorToken, OffsetToken>;

// InvalidValue "list import page", "list import cursor" or "list import offset" for a token out
// of range.
Result<void> validate_list_page_token(const ListPageToken& token);
// A cursor token from a provider's cursor text: trimmed, 1 to 1,024 bytes, no control byte;
// InvalidValue "list import cursor" otherwise.
Result<ListPageToken> cursor_page_token(std::string_view text);

// Results declarations and their rules live with the result contract in the store.
using storage::classify_answer;
using storage::Match;
using storage::ResultDeclaration;
using storage::ResultRule;
using storage::RuleTest;
using storage::SettledRule;

// A stored connection of a provider that takes one: its instance origin and its fields.
struct ProviderConnection {
    std::optional<std::string> instance_url;
    std::vector<std::pair<std::string, std::string>> fields;
};

// A prepared call input and, for a provider whose credential names its own host, the secret to
// authenticate with, bound to the origin it may be sent to. The runner applies `secret` only to
// a request whose URL is of `origin` (`model::same_request_origin`).
struct BoundSecret {
    std::string origin;  // "https://host[:port]"
    std::string secret;  // wiped on release
    BoundSecret() = default;
    BoundSecret(std::string origin_text, std::string secret_text)
        : origin(std::move(origin_text)), secret(std::move(secret_text)) {}
    BoundSecret(const BoundSecret&) = default;
    BoundSecret(BoundSecret&&) noexcept = default;
    BoundSecret& operator=(const BoundSecret&) = default;
    BoundSecret& operator=(BoundSecret&&) noexcept = default;
    ~BoundSecret();
};
struct PreparedInput {
    platform::json::Value input;
    std::optional<BoundSecret> secret;
};

// InvalidValue "provider authentication" unless the request's URL is of the bound origin.
Result<void> check_bound_secret_origin(const BoundSecret& bound, const ProviderHttpRequest& request);

// A provider's answer as a request sender gives it.
struct ProviderAnswer {
    std::uint16_t status = 0;
    platform::json::Value body;
};
using RequestSender = std::function<Result<ProviderAnswer>(const ProviderHttpRequest&)>;

class Integration {
public:
    virtual ~Integration() = default;

    // 1. The provider id (known without the definition) and its resend policy (never when the
    // definition cannot be loaded). Never fails.
    virtual ProviderIdentity provider_identity() const = 0;
    // 2. The declared methods in definition order; empty without a definition.
    virtual std::vector<std::string> method_ids() const = 0;
    // 3. A JSON Schema of the method's input for a language model to fill, or none.
    virtual std::optional<platform::json::Value> ai_input_schema(std::string_view method) const = 0;
    // 4. The call check used by forms and tools.
    virtual Result<void> validate_input(std::string_view method,
                                        const platform::json::Value& input) const = 0;
    // 5. The declared check of a call's input.
    virtual Result<void> validate_method_input(std::string_view method,
                                               const platform::json::Value& input) const = 0;
    // 6. The input to send for a call made with a connection that may carry an instance URL.
    virtual Result<platform::json::Value> prepare_input_with_connection(
        std::string_view method, const platform::json::Value& input,
        const std::optional<std::string>& instance_url) const = 0;
    // 7. The input to send and, for a provider whose stored credential names its host, the
    // secret bound to that host's origin.
    virtual Result<PreparedInput> prepare_input_without_connection(
        std::string_view method, const platform::json::Value& input,
        const std::optional<std::string>& credential) const = 0;
    // 8. The stored connection a credential text gives.
    virtual Result<ProviderConnection> connection_from_credential(
        std::string_view credential) const = 0;
    // 9. Sends the provider's test request with the secret applied; nothing when it passed.
    virtual Result<void> test_connection(std::string_view secret,
                                         const RequestSender& send) const = 0;
    // 10. The request of one call, without time-out and credential.
    virtual Result<ProviderHttpRequest> build_request(std::string_view method,
                                                      const platform::json::Value& input) const = 0;
    // 11. The provider's answer as the cell keeps it.
    virtual Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                                     const platform::json::Value& answer,
                                                     const platform::json::Value& input) const = 0;
    // 12. The run's mapping: the method must be declared, then `map_answer`.
    virtual Result<platform::json::Value> map_method_answer(
        std::string_view method, std::uint16_t status, const platform::json::Value& answer,
        const platform::json::Value& input) const = 0;
    // 13. Paths removed from the stored raw answer ("*" steps stand for every element).
    virtual std::vector<std::string_view> dropped_answer_paths(std::string_view method) const = 0;
    // 14. The method's results declaration, or null.
    virtual const ResultDeclaration* method_results(std::string_view method) const = 0;
    // 15. Keys whose mapped value overlays the stored raw answer, with the alias that keeps the
    // raw value.
    virtual std::vector<std::pair<std::string_view, std::optional<std::string_view>>>
    overlaid_answer_keys(std::string_view method) const = 0;
    // 16. Whether a mapped answer means nothing was found.
    virtual bool answer_is_miss(std::string_view method,
                                const platform::json::Value& mapped) const = 0;
    // The pointer to the part of an answer that the method's outputs and results declaration
    // read (a finder answering {"contact": {...}}); none for the whole answer.
    virtual std::optional<std::string> answer_root(std::string_view method) const {
        (void)method;
        return std::nullopt;
    }
    // 17. The next page of a list import after `answer`, or none at the end.
    virtual Result<std::optional<ListPageToken>> next_page_token(
        PaginationKind kind, const ListPageToken& current,
        const platform::json::Value& answer) const = 0;
    // 18. The class of a failed call; no status means no answer arrived.
    virtual ProblemClass failure_class(std::optional<std::uint16_t> status,
                                       const platform::json::Value* body) const = 0;
    // 19. Whether a tombstone removes the method.
    virtual bool method_is_removed(std::string_view method) const = 0;
    // 20. The provider's own code for a failed call, or none.
    virtual std::optional<std::string> provider_error_code(
        std::uint16_t status, const platform::json::Value& body) const = 0;
    // 21. The provider's own message for a refused input, or none.
    virtual std::optional<std::string> provider_error_message(
        std::uint16_t status, const platform::json::Value& body) const = 0;
};

using storage::value_at_pointer;

// The class of a failed call by status alone: 401, 402, 403, 408, 429, other 4xx, else.
ProblemClass failure_class_by_status(std::optional<std::uint16_t> status) noexcept;

}  // namespace zevadev::connector_kit
