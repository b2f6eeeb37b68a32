#pragma once

// The application-level handlers: quit, About, the window commands and the help links.

#include <filesystem>
#include <string>
#include <string_view>

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

// The running version, reported everywhere the program names its version; the build sets it
// from the project's version.
inline constexpr std::string_view kAppVersion = ZEVADEV_VERSION;

// The project's source repository page (a setting of this build).
inline constexpr std::string_view kRepositoryUrl = "https://github.com/zevadev/zevadev";

// Installs the nine handlers in their fixed order.
void install_app_action_handlers(ui::App& app);

// Every byte outside A-Z, a-z, 0-9 and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// The About prompt's detail: the version, then the libraries the program runs on with the
// versions in use.
std::string about_detail();

// The notices file the build installs: "../share/zevadev/THIRD-PARTY-NOTICES.txt" from the
// folder of `program` (the running program when empty).
std::filesystem::path third_party_notices_path(const std::filesystem::path& program = {});
std::string support_mail_url();
std::string security_mail_url();
std::string release_notes_url();

}  // namespace zevadev::app
