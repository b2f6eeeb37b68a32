#pragma once

// The application-level handlers: quit, About, the window commands and the help links.

#include <string>
#include <string_view>

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

// The running version, reported everywhere the program names its version.
inline constexpr std::string_view kAppVersion = "0.1.70";

// The project's source repository page (a setting of this build).
inline constexpr std::string_view kRepositoryUrl = "https://github.com/zevadev/zevadev";

// Installs the nine handlers in their fixed order.
void install_app_action_handlers(ui::App& app);

// Every byte outside A-Z, a-z, 0-9 and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// The About prompt's detail: version and agent runtimes (manifest lines, then the fixed ones).
std::string about_detail(std::string_view runtime_manifest_json);
std::string support_mail_url();
std::string security_mail_url();
std::string release_notes_url();

}  // namespace zevadev::app
