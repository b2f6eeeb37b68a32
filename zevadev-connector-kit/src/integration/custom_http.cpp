/*
 * Turns one configured HTTP operation into provider requests and shapes the answers that come
 * back. Verb, endpoint and operation id come from config_, while the call input supplies optional
 * extra headers, query members and a body. Input validation and request building are separate
 * steps: the builder repeats the operation check and vets the headers itself, but does not insist
 * on a body. A raw answer goes through the mapping first, and the test for an empty result reads
 * the mapped form. Much of the rest gives fixed replies, as a custom operation has no schema,
 * credential, paging or error format of its own.
 */
#include "zevadev/connector_kit/integration/custom_http.hpp"

#include <algorithm>
#include <array>

#include "zevadev/model/custom_http.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;
using model::StorageError;

namespace {

// Headers that pick the target host or frame the message: from call input they would send a
// key bound to one site to another on the same address, or smuggle a second request.
constexpr std::array<std::string_view, 4> kSteeringHeaders = {"host", "content-length",
                                                              "transfer-encoding", "connection"};

// Compares without regard to ASCII case; only the input side is lowered, so entries in
// kSteeringHeaders must stay lower case. "Host" matches because 'H' (72) + 32 is 'h'. The length
// test comes first because std::equal here takes no end for name and would read past a shorter
// one.
bool is_steering_header(std::string_view name) {
    return std::any_of(kSteeringHeaders.begin(), kSteeringHeaders.end(), [&](std::string_view h) {
        return h.size() == name.size() &&
               std::equal(h.begin(), h.end(), name.begin(), [](char a, char b) {
                   return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b);
               });
    });
}

// Casts by number, so both enums must list the verbs with the same values; reordering one alone
// would silently send another verb.
ProviderHttpMethod method_of(model::HttpMethod method) {
    return static_cast<ProviderHttpMethod>(static_cast<std::uint8_t>(method));
}

// For other verbs build_custom_http_request leaves out both the body and its Content-Type, even if
// the input holds a body.
bool takes_body(ProviderHttpMethod method) {
    return method == ProviderHttpMethod::Post || method == ProviderHttpMethod::Put ||
           method == ProviderHttpMethod::Patch;
}

}  // namespace

// Requires an object under "body" whatever the configured verb; a missing, null, array or text
// body is refused. Extra headers are not looked at here: a bad one shows up only when the request
// is built.
std::expected<void, StorageError> CustomHttpIntegration::validate_custom_http_input(
    std::string_view operation, const json::Value& input) const {
    if (operation != config_.method_id) {
        return std::unexpected(StorageError::invalid_value("custom http operation"));
    }
    const json::Value* body = input.is_object() ? input.find("body") : nullptr;
    if (body == nullptr || !body->is_object()) {
        return std::unexpected(StorageError::invalid_value("custom http input"));
    }
    return {};
}

std::expected<ProviderHttpRequest, StorageError> CustomHttpIntegration::build_custom_http_request(
    std::string_view operation, const json::Value& input) const {
    if (operation != config_.method_id) {
        return std::unexpected(StorageError::invalid_value("custom http operation"));
    }
    ProviderHttpRequest request;
    request.method = method_of(config_.http_method);
    // A missing or non-object "extra_headers" is skipped, but one bad member inside it fails the
    // whole request, so a header is never dropped unnoticed.
    if (const json::Value* headers = input.is_object() ? input.find("extra_headers") : nullptr;
        headers != nullptr && headers->is_object()) {
        for (const auto& member : headers->members()) {
            if (!member.value.is_string() || is_steering_header(member.key)) {
                return std::unexpected(StorageError::invalid_value("custom http input"));
            }
            request.headers.emplace_back(member.key, member.value.as_string());
        }
    }
    request.url = config_.endpoint;
    if (const json::Value* query = input.is_object() ? input.find("query") : nullptr;
        query != nullptr && query->is_object() && query->size() > 0) {
        // The endpoint may already carry a query. With "/a?x=1" and {"y":2} the separator is '&'
        // and the result "/a?x=1&y=2"; with plain "/a" it is '?', giving "/a?y=2".
        request.url.push_back(request.url.find('?') == std::string::npos ? '?' : '&');
        bool first = true;
        for (const auto& member : query->members()) {
            if (!first) request.url.push_back('&');
            first = false;
            request.url += model::percent_encode_component(member.key);
            request.url.push_back('=');
            // Text goes in without JSON quotes; other values use their compact JSON form, so true
            // becomes "true" and a nested object becomes its encoded JSON text.
            request.url += model::percent_encode_component(
                member.value.is_string() ? member.value.as_string() : json::to_compact(member.value));
        }
    }
    if (takes_body(request.method)) {
        request.headers.emplace_back("Content-Type", "application/json");
        const json::Value* body = input.is_object() ? input.find("body") : nullptr;
        // Without a body an empty object is sent, so the content always agrees with the JSON
        // content type set above.
        request.body = body != nullptr ? *body : json::Value::object();
    }
    return request;
}

// Makes the result an object in every case: [1,2] becomes {"response":[1,2]} and null becomes
// {"response":null}, the form custom_http_answer_is_empty looks for.
json::Value CustomHttpIntegration::map_custom_http_answer(const json::Value& answer) {
    if (answer.is_object()) return answer;
    json::Value wrapped = json::Value::object();
    wrapped.append("response", answer);
    return wrapped;
}

// Needs the mapped answer: a raw null is not an object and would count as not empty. An empty
// object or {"response":[]} is a real result too.
bool CustomHttpIntegration::custom_http_answer_is_empty(const json::Value& answer) {
    const json::Value* response = answer.is_object() ? answer.find("response") : nullptr;
    return response != nullptr && response->is_null();
}

ProblemClass CustomHttpIntegration::classify_custom_http_failure(
    std::optional<std::uint16_t> status) {
    return failure_class_by_status(status);
}

namespace {

// Returns the bare unexpected value, which converts to a Result of whichever type the calling
// method returns.
std::unexpected<StorageError> refuse_operation() {
    return std::unexpected(StorageError::invalid_value("custom http operation"));
}

}  // namespace

// The resend policy is fixed and does not look at the configured verb, so a GET gets the same one
// as a POST.
ProviderIdentity CustomHttpIntegration::provider_identity() const {
    return {"custom_http", ResendPolicy::never};
}

std::vector<std::string> CustomHttpIntegration::method_ids() const { return {config_.method_id}; }

std::optional<json::Value> CustomHttpIntegration::ai_input_schema(std::string_view) const {
    return std::nullopt;
}

Result<void> CustomHttpIntegration::validate_input(std::string_view method,
                                                   const json::Value& input) const {
    return validate_custom_http_input(method, input);
}

Result<void> CustomHttpIntegration::validate_method_input(std::string_view method,
                                                          const json::Value& input) const {
    return validate_custom_http_input(method, input);
}

// The input passes through unchanged and the connection argument is ignored; only the operation id
// can make this fail.
Result<json::Value> CustomHttpIntegration::prepare_input_with_connection(
    std::string_view method, const json::Value& input, const std::optional<std::string>&) const {
    if (method != config_.method_id) return refuse_operation();
    return input;
}

Result<PreparedInput> CustomHttpIntegration::prepare_input_without_connection(
    std::string_view method, const json::Value& input, const std::optional<std::string>&) const {
    if (method != config_.method_id) return refuse_operation();
    return PreparedInput{input, std::nullopt};
}

// Fails for every credential, since this integration builds no connection from one;
// test_connection refuses in the same way.
Result<ProviderConnection> CustomHttpIntegration::connection_from_credential(std::string_view) const {
    return std::unexpected(StorageError::invalid_value("custom http config"));
}

Result<void> CustomHttpIntegration::test_connection(std::string_view, const RequestSender&) const {
    return std::unexpected(StorageError::invalid_value("connection test"));
}

Result<ProviderHttpRequest> CustomHttpIntegration::build_request(std::string_view method,
                                                                 const json::Value& input) const {
    return build_custom_http_request(method, input);
}

// Does not check the method name; map_method_answer does that before it delegates here.
Result<json::Value> CustomHttpIntegration::map_answer(std::string_view, std::uint16_t,
                                                      const json::Value& answer,
                                                      const json::Value&) const {
    return map_custom_http_answer(answer);
}

Result<json::Value> CustomHttpIntegration::map_method_answer(std::string_view method,
                                                             std::uint16_t status,
                                                             const json::Value& answer,
                                                             const json::Value& input) const {
    if (method != config_.method_id) return refuse_operation();
    return map_answer(method, status, answer, input);
}

std::vector<std::string_view> CustomHttpIntegration::dropped_answer_paths(std::string_view) const {
    return {};
}

const ResultDeclaration* CustomHttpIntegration::method_results(std::string_view) const {
    return nullptr;
}

std::vector<std::pair<std::string_view, std::optional<std::string_view>>>
CustomHttpIntegration::overlaid_answer_keys(std::string_view) const {
    return {};
}

bool CustomHttpIntegration::answer_is_miss(std::string_view, const json::Value& mapped) const {
    return custom_http_answer_is_empty(mapped);
}

// Success holding an empty optional means there is no further page, which differs from an error;
// paging therefore ends after the first answer.
Result<std::optional<ListPageToken>> CustomHttpIntegration::next_page_token(
    PaginationKind, const ListPageToken&, const json::Value&) const {
    return std::optional<ListPageToken>{};
}

// Only the status decides the class; the error body is ignored, as its format is unknown for a
// custom endpoint.
ProblemClass CustomHttpIntegration::failure_class(std::optional<std::uint16_t> status,
                                                  const json::Value*) const {
    return classify_custom_http_failure(status);
}

bool CustomHttpIntegration::method_is_removed(std::string_view) const { return false; }

std::optional<std::string> CustomHttpIntegration::provider_error_code(std::uint16_t,
                                                                      const json::Value&) const {
    return std::nullopt;
}

std::optional<std::string> CustomHttpIntegration::provider_error_message(std::uint16_t,
                                                                         const json::Value&) const {
    return std::nullopt;
}

}  // namespace zevadev::connector_kit
