#include "zevadev/desktop_runtime/services/guarded_provider_transport.hpp"

#include "zevadev/connector_kit/integration/request_wipe.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace kit = connector_kit;

kit::ProviderHttpMethod method_of(std::string_view verb) {
    if (verb == "POST") return kit::ProviderHttpMethod::Post;
    if (verb == "PUT") return kit::ProviderHttpMethod::Put;
    if (verb == "PATCH") return kit::ProviderHttpMethod::Patch;
    if (verb == "DELETE") return kit::ProviderHttpMethod::Delete;
    return kit::ProviderHttpMethod::Get;
}

// Releases a request only after wiping it.
struct WipedRequest {
    kit::ProviderHttpRequest request;
    ~WipedRequest() { kit::wipe_provider_request(request); }
};

class GuardedProviderTransport final : public ProviderTransport {
public:
    explicit GuardedProviderTransport(std::unique_ptr<kit::ProviderHttpTransport> runtime)
        : runtime_(std::move(runtime)) {}

    std::expected<ProviderResponse, model::StorageError> send(const ProviderRequest& request) override {
        WipedRequest wiped;
        kit::ProviderHttpRequest& out = wiped.request;
        out.method = method_of(request.method);
        out.url = request.base_url + request.path;
        for (std::size_t i = 0; i < request.query.size(); ++i) {
            const auto& [name, value] = request.query[i];
            std::string encoded = model::percent_encode_component(platform::as_text(value.view()));
            out.url += i == 0 ? "?" : "&";
            out.url += model::percent_encode_component(name);
            out.url += "=";
            out.url += encoded;
            platform::wipe_string(encoded);
        }
        for (const auto& [name, value] : request.headers) {
            out.headers.emplace_back(name, std::string(platform::as_text(value.view())));
        }
        auto answer = runtime_->send(out);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return ProviderResponse{answer->status, platform::json::to_compact(answer->body)};
    }

private:
    std::unique_ptr<kit::ProviderHttpTransport> runtime_;
};

}  // namespace

std::unique_ptr<ProviderTransport> make_guarded_provider_transport(
    std::unique_ptr<kit::ProviderHttpTransport> runtime) {
    return std::make_unique<GuardedProviderTransport>(std::move(runtime));
}

std::expected<std::unique_ptr<ProviderTransport>, model::StorageError> make_provider_transport() {
    auto runtime = kit::new_provider_http_runtime(kit::ProviderHttpConfig{
        .default_timeout_ms = 8'000, .max_body_bytes = 1'048'576, .body_timeout_ms = 5'000,
        .block_private_networks = true});
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return make_guarded_provider_transport(std::move(*runtime));
}

}  // namespace zevadev::desktop_runtime
