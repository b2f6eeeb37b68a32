/*
 * Adapts the connector kit's HTTP runtime to the desktop's transport interface, passing requests
 * through and turning each answer into a status and a body text. The adapter owns the runtime,
 * which must not be null.
 */
#include "zevadev/desktop_runtime/services/guarded_provider_transport.hpp"


namespace zevadev::desktop_runtime {

namespace {

namespace kit = connector_kit;

class GuardedProviderTransport final : public ProviderTransport {
public:
    explicit GuardedProviderTransport(std::unique_ptr<kit::ProviderHttpTransport> runtime)
        : runtime_(std::move(runtime)) {}

    std::expected<ProviderResponse, model::StorageError> send(
        const kit::ProviderHttpRequest& request) override {
        auto answer = runtime_->send(request);
        if (!answer) return std::unexpected(std::move(answer.error()));
        // The answer's body is a JSON value, so it is serialized again here; callers get compact
        // JSON, not the bytes the provider sent.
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
    // Private networks are blocked and bodies capped at 1'048'576 bytes, which is 1024 × 1024. A
    // runtime that cannot be created is returned as the error.
    auto runtime = kit::new_provider_http_runtime(kit::ProviderHttpConfig{
        .default_timeout_ms = 8'000, .max_body_bytes = 1'048'576, .body_timeout_ms = 5'000,
        .block_private_networks = true});
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return make_guarded_provider_transport(std::move(*runtime));
}

}  // namespace zevadev::desktop_runtime
