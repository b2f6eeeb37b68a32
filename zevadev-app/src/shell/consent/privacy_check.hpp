#pragma once

// The one-time question whether usage analytics may be sent: a modal over the main window while
// the telemetry service has no stored answer. The answer lives in the telemetry service only;
// a dialog dismissed without a click records nothing, so the question comes back next start.

#include <expected>
#include <functional>
#include <string>

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

// What the check needs of the telemetry service; tests replace it.
struct ConsentService {
    std::function<bool()> question_open;
    std::function<std::expected<void, std::string>(bool allow)> set_consent;
};

// The process-wide telemetry service (no question while telemetry is not started).
ConsentService telemetry_consent_service();

// Asks the question on `window` when it is still open, has a root view and the service has the
// question open. Element ids: "privacy-modal", "privacy-modal-body", "privacy-decline",
// "privacy-allow". A click stores the answer (a failed save is dropped) and closes the modal.
void privacy_check(ui::App& app, ui::Window* window, const ConsentService& service);

// Runs `privacy_check` once the current update cycle is over, as the window's build step wants.
void defer_privacy_check(ui::App& app, ui::Window& window, ConsentService service);

}  // namespace zevadev::app
