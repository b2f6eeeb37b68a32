/*
 * Stands in for a real provider integration, with answers a test can change through public
 * members. Input passes through validation and preparation untouched, build_request turns it into
 * a POST body, and map_answer hands the reply to the replaceable map function. The overrides read
 * the members at call time, so a test may set them after the object has been handed to a catalog
 * or a dispatch context. fake_pack describes the matching catalog entry; its provider id and
 * method id have to agree with the ones used here.
 */
#pragma once

// An in-process provider integration for dispatch tests and benchmarks: it maps a 2xx answer's
// "data" member and classes failures by status.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"

namespace zevadev::desktop_runtime::testing {

namespace json = platform::json;
namespace kit = connector_kit;

class FakeIntegration final : public kit::Integration {
public:
    std::string provider = "fakeprov";
    // The mapped outputs of a 2xx answer: its "data" member, or InvalidArgument "answer".
    std::function<kit::Result<json::Value>(std::uint16_t, const json::Value&)> map =
        [](std::uint16_t, const json::Value& answer) -> kit::Result<json::Value> {
        // An answer that is no object takes the same path as an object without "data", so both end
        // in the InvalidArgument below.
        const json::Value* data = answer.is_object() ? answer.find("data") : nullptr;
        if (data == nullptr) {
            return std::unexpected(model::StorageError::invalid_argument("answer", "no data"));
        }
        return *data;
    };
    // While unset, method_results returns null.
    std::optional<kit::ResultDeclaration> results;
    // Views, not copies: the text they refer to must outlive this object's use, as string literals
    // do.
    std::vector<std::string_view> dropped;
    // Returned for any status and body once set, so a test does not have to shape the reply to get
    // a message.
    std::optional<std::string> error_message;

    // Reported through provider_identity; a test that wants a failed call sent again has to change
    // it.
    kit::ResendPolicy resend = kit::ResendPolicy::never;
    // The request's address; a test may give each row a path of its own.
    std::function<std::string(const json::Value& input)> url = [](const json::Value&) {
        return std::string("https://provider.test/lookup");
    };
    kit::ProviderIdentity provider_identity() const override { return {provider, resend}; }
    std::vector<std::string> method_ids() const override { return {"lookup"}; }
    std::optional<json::Value> ai_input_schema(std::string_view) const override { return std::nullopt; }
    // Accepts any method id and input, so a refusal seen in a test does not come from validation
    // here.
    kit::Result<void> validate_input(std::string_view, const json::Value&) const override { return {}; }
    kit::Result<void> validate_method_input(std::string_view, const json::Value&) const override { return {}; }
    kit::Result<json::Value> prepare_input_with_connection(std::string_view, const json::Value& input,
                                                           const std::optional<std::string>&) const override {
        // Returned as given, whether or not a connection is passed; what the caller supplies is
        // what build_request sees.
        return input;
    }
    kit::Result<kit::PreparedInput> prepare_input_without_connection(
        std::string_view, const json::Value& input, const std::optional<std::string>&) const override {
        return kit::PreparedInput{input, std::nullopt};
    }
    kit::Result<kit::ProviderConnection> connection_from_credential(std::string_view) const override {
        // The credential is not looked at, so even a malformed one yields a connection.
        return kit::ProviderConnection{};
    }
    kit::Result<void> test_connection(std::string_view, const kit::RequestSender&) const override { return {}; }
    kit::Result<kit::ProviderHttpRequest> build_request(std::string_view, const json::Value& input) const override {
        kit::ProviderHttpRequest request;
        request.method = kit::ProviderHttpMethod::Post;
        // Calls the replaceable function with the row's input, which is how rows can be told apart
        // by address.
        request.url = url(input);
        // The whole input is the body, so a test can read a row's input back from the sender's
        // recorded requests.
        request.body = input;
        return request;
    }
    kit::Result<json::Value> map_answer(std::string_view, std::uint16_t status, const json::Value& answer,
                                        const json::Value&) const override {
        // The status is passed on unchecked. The default map ignores it, so a test that cares
        // about the status must install its own map.
        return map(status, answer);
    }
    kit::Result<json::Value> map_method_answer(std::string_view m, std::uint16_t status,
                                               const json::Value& answer, const json::Value& input) const override {
        // Goes through map_answer, so replacing map changes both ways of mapping an answer.
        return map_answer(m, status, answer, input);
    }
    std::vector<std::string_view> dropped_answer_paths(std::string_view) const override { return dropped; }
    const kit::ResultDeclaration* method_results(std::string_view) const override {
        // Points into this object, so the pointer lasts only while the object lives and results is
        // not reset.
        return results ? &*results : nullptr;
    }
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> overlaid_answer_keys(
        std::string_view) const override {
        return {};
    }
    bool answer_is_miss(std::string_view, const json::Value&) const override { return false; }
    std::optional<std::string> root;  // the part of an answer the results read
    std::optional<std::string> answer_root(std::string_view) const override { return root; }
    // The next list page after a mapped answer; none by default.
    std::function<kit::Result<std::optional<kit::ListPageToken>>(kit::PaginationKind, const kit::ListPageToken&,
                                                                 const json::Value&)>
        next_page;
    kit::Result<std::optional<kit::ListPageToken>> next_page_token(kit::PaginationKind kind,
                                                                   const kit::ListPageToken& current,
                                                                   const json::Value& answer) const override {
        // The check is needed because calling an empty std::function throws.
        if (next_page) return next_page(kind, current, answer);
        // An empty token inside a successful result means there is no further page; it is not an
        // error.
        return std::optional<kit::ListPageToken>{};
    }
    kit::ProblemClass failure_class(std::optional<std::uint16_t> status, const json::Value*) const override {
        // The body is ignored, so a test picks the failure class by the status of the reply alone.
        return kit::failure_class_by_status(status);
    }
    bool method_is_removed(std::string_view) const override { return false; }
    std::optional<std::string> provider_error_code(std::uint16_t, const json::Value&) const override {
        return std::nullopt;
    }
    std::optional<std::string> provider_error_message(std::uint16_t, const json::Value&) const override {
        return error_message;
    }
};

// A catalog of the one fake provider and its "lookup" method.
inline kit::ProviderPack fake_pack(kit::ProviderAuth auth = {kit::ProviderAuth::Header{"X-Key", ""}}) {
    kit::CatalogMethod method;
    // "lookup" is also what method_ids returns and what DispatchStore::request asks for; the three
    // have to change together.
    method.id = "lookup";
    method.label = "Lookup";
    method.auth = std::move(auth);
    method.output_fields = {"email"};
    kit::CatalogProvider provider;
    // Must equal FakeIntegration::provider, or the catalog and the integration would describe
    // different providers.
    provider.id = "fakeprov";
    provider.name = "Fake Prov";
    provider.category = "Data";
    // Copies the method, so fields set on the local after this would not reach the pack.
    provider.methods = {method};
    kit::ProviderPack pack;
    pack.providers = {provider};
    return pack;
}

}  // namespace zevadev::desktop_runtime::testing
