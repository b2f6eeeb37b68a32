/*
 * Gives the run code its engine and its wording. Run starts take the engine from here and test the
 * store's kind with the same refusal check, so planning and running answer alike. Failures come
 * back as ready sentences or fixed refusals.
 */
#include "shell/table/run/run_service.hpp"

#include "zevadev/desktop_runtime/enrichment/input_options.hpp"

namespace zevadev::app {

namespace rt = desktop_runtime;

std::expected<rt::LocalRunEngine, std::string> run_integration_service() {
    auto installed = rt::installed_local_run_engine();
    // An engine lacking either half counts as absent, so callers dereference runs and state
    // without testing them.
    if (!installed || !installed->runs || !installed->state)
        return std::unexpected(std::string(kRunsUnavailable));
    return std::move(*installed);
}

std::string run_error_sentence(const rt::CommandError& error) {
    if (error.is_user()) return std::string(error.user().message);
    const auto& e = error.storage();
    std::string sentence = rt::enrichment_refusal_message(e);
    // A failure no run refusal names keeps the store's own guidance (a full disk, say).
    if (sentence == "Could not run this enrichment.")
        if (auto hint = model::storage_error_hint(e)) return *hint;
    // Any sentence other than the general one is returned as it stands; the general one survives
    // only when the store has no hint.
    return sentence;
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
    // Opening lands here, as would a value outside the enum, so an unknown state refuses instead
    // of running.
    return kOpeningRefusal;
}

std::string run_mode_scope_text(const rt::EnrichmentRunMode& mode) {
    if (const auto* first = std::get_if<model::run_mode::First>(&mode.mode))
        return "the first " + std::to_string(first->count) + " rows";
    if (const auto* range = std::get_if<model::run_mode::Range>(&mode.mode))
        return "rows " + std::to_string(range->start) + "\u2013" + std::to_string(range->end);
    if (std::holds_alternative<model::run_mode::All>(mode.mode)) return "all rows";
    // Any other mode is worded as a single row.
    return "this row";
}

}  // namespace zevadev::app
