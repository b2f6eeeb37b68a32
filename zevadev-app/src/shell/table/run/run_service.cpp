#include "shell/table/run/run_service.hpp"

#include <mutex>

#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"

namespace zevadev::app {

namespace rt = desktop_runtime;

namespace {

std::mutex& service_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<RunIntegrationService>& service_slot() {
    static std::shared_ptr<RunIntegrationService> slot;
    return slot;
}

}  // namespace

void install_run_integration_service(std::shared_ptr<RunIntegrationService> service) {
    if (service && service->state) rt::enrichment::install_run_registry(service->state->runs);
    std::lock_guard lock(service_mutex());
    service_slot() = std::move(service);
}

std::expected<std::shared_ptr<RunIntegrationService>, std::string> run_integration_service() {
    std::lock_guard lock(service_mutex());
    auto service = service_slot();
    if (!service || !service->engine || !service->state)
        return std::unexpected(std::string(kRunsUnavailable));
    return service;
}

std::string run_error_sentence(const rt::CommandError& error) {
    if (error.is_user()) return std::string(error.user().message);
    const auto& e = error.storage();
    if (e.kind() == model::StorageErrorKind::InvalidValue && e.label() == "run already active")
        return "This column is already running.";
    if (auto hint = model::storage_error_hint(e)) return *hint;
    return "Could not run this enrichment.";
}

std::optional<rt::UserError> local_run_refusal(WorkspaceStoreState state) {
    switch (state) {
        case WorkspaceStoreState::Local:
            return std::nullopt;
        case WorkspaceStoreState::Fenced:
            return kFencedRefusal;
        case WorkspaceStoreState::Opening:
            break;
    }
    return kOpeningRefusal;
}

std::string run_mode_scope_text(const rt::EnrichmentRunMode& mode) {
    using Kind = rt::EnrichmentRunMode::Kind;
    switch (mode.kind) {
        case Kind::FirstN:
            return "the first " + std::to_string(mode.first_n) + " rows";
        case Kind::Range:
            return "rows " + std::to_string(mode.range_start) + "\u2013" +
                   std::to_string(mode.range_end);
        case Kind::All:
            return "all rows";
        case Kind::Record:
            break;
    }
    return "this row";
}

}  // namespace zevadev::app
