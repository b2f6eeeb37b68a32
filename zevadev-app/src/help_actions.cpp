/*
 * Answers the application-wide actions that need no view: quitting, the About prompt, minimize and
 * zoom, and the help links. install_app_action_handlers registers one handler per action, and the
 * string builders above it supply what those handlers show or open. Links leave through the
 * platform's open_url, while text for the user goes through prompt_info, which needs an active
 * window. Nothing is cached, so versions, addresses and the notices path are worked out again on
 * each use.
 */
#include "help_actions.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <unicode/uversion.h>

#include <QUrl>
#include <QtGlobal>
#include <system_error>

#include "zevadev/app/actions.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/desktop_runtime/update/policy.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

// Outside addresses of this build.
constexpr std::string_view kDocsBaseUrl = "https://zevadev.app";
constexpr std::string_view kSupportMail = "support@zevadev.app";
constexpr std::string_view kSecurityMail = "security@zevadev.app";

// Shows a one-button notice. The answer callback is empty because OK leads to no further step.
void prompt_info(ui::App& app, std::string title, std::string detail) {
    // Without an active window the message is dropped silently, so callers must not rely on it
    // having been seen.
    if (!app.active_window()) return;
    app.platform().prompt(ui::PromptLevel::Info, title, detail, {"OK"}, [](auto) {});
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: the bytes C3 A9
// give "%C3%A9", and a space gives "%20".
std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and the
    // shift below would index outside the hex table.
    for (unsigned char c : text) {
        // Explicit ranges keep the test independent of the locale, which isalnum would not be.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high half of the byte goes first: for a line break, 0x0A, this writes '0' and
            // the next line 'A'.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Asks the loaded libraries for their versions at run time instead of using header constants, so a
// library replaced on the system is reported as it really is.
std::string about_detail() {
    curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    UVersionInfo icu{};
    u_getVersion(icu);
    // ICU writes the dotted version into a caller's buffer; this constant is the size it requires.
    char icu_text[U_MAX_VERSION_STRING_LENGTH] = {};
    u_versionToString(icu, icu_text);
    std::string detail = "Version " + std::string(kAppVersion) + "\n\nRuns on:\n";
    detail += "Qt " + std::string(qVersion()) + "\n";
    detail += "SQLite " + std::string(sqlite3_libversion()) + "\n";
    // OpenSSL's version string already begins with the library's name, so this row has no label of
    // its own.
    detail += std::string(OpenSSL_version(OPENSSL_VERSION)) + "\n";
    // Building a std::string from a null pointer is undefined, hence the empty fallback.
    detail += "libcurl " + std::string(curl && curl->version ? curl->version : "") + "\n";
    detail += "ICU " + std::string(icu_text);
    return detail;
}

std::filesystem::path third_party_notices_path(const std::filesystem::path& program) {
    std::error_code ec;
    // The error-code overload reports a failed link read through ec instead of throwing.
    const std::filesystem::path self =
        program.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : program;
    // The first parent_path drops the program's name and the second its folder:
    // "/opt/app/bin/zevadev" leads to "/opt/app/share/zevadev/THIRD-PARTY-NOTICES.txt".
    return self.parent_path().parent_path() / "share" / "zevadev" / "THIRD-PARTY-NOTICES.txt";
}

std::string support_mail_url() {
    // The leading blank lines leave the user room to write above the version block. The body must
    // be encoded as a whole, since its line breaks, colons and spaces cannot stand raw in a mailto
    // query.
    std::string body = "\n\n---\nApp version: " + std::string(kAppVersion) + "\nOS: linux (" +
                       std::string(desktop_runtime::update::build_architecture()) + ")\n";
    return "mailto:" + std::string(kSupportMail) + "?subject=" + percent_encode("Zevadev support") +
           "&body=" + percent_encode(body);
}

std::string security_mail_url() {
    return "mailto:" + std::string(kSecurityMail) + "?subject=" + percent_encode("Security report");
}

std::string release_notes_url() {
    // The fragment is "v" plus the version, so version 1.2.3 ends in "#v1.2.3"; the page's anchors
    // have to follow that form.
    return std::string(kDocsBaseUrl) + "/docs/release-notes#v" + std::string(kAppVersion);
}

// The handlers capture nothing and work on the App passed to them, so they hold no reference that
// could outlive its object.
void install_app_action_handlers(ui::App& app) {
    app.on_action<Quit>([](const Quit&, ui::App& a) { a.quit(); });
    app.on_action<About>(
        [](const About&, ui::App& a) { prompt_info(a, "Zevadev", about_detail()); });
    app.on_action<MinimizeWindow>([](const MinimizeWindow&, ui::App& a) {
        // With no active window the command does nothing; ZoomWindow follows the same rule.
        if (auto* w = a.active_window()) w->minimize();
    });
    app.on_action<ZoomWindow>([](const ZoomWindow&, ui::App& a) {
        if (auto* w = a.active_window()) w->toggle_zoom();
    });
    app.on_action<ContactSupport>(
        [](const ContactSupport&, ui::App& a) { a.platform().open_url(support_mail_url()); });
    app.on_action<ReportSecurityIssue>(
        [](const ReportSecurityIssue&, ui::App& a) { a.platform().open_url(security_mail_url()); });
    app.on_action<WhatsNew>(
        [](const WhatsNew&, ui::App& a) { a.platform().open_url(release_notes_url()); });
    app.on_action<StarOnGitHub>([](const StarOnGitHub&, ui::App& a) {
        // The choice is recorded before the browser is asked to open the page, so the record does
        // not depend on how that request goes.
        desktop_runtime::telemetry::record_star_prompt_action(
            desktop_runtime::telemetry::StarSurface::HelpMenu);
        a.platform().open_url(kRepositoryUrl);
    });
    app.on_action<ThirdPartyNotices>([](const ThirdPartyNotices&, ui::App& a) {
        const auto path = third_party_notices_path();
        std::error_code ec;
        // The error-code overload answers false both for an absent file and for a failed check, so
        // either case ends in the prompt that names the path.
        if (std::filesystem::is_regular_file(path, ec)) {
            a.platform().open_url(QUrl::fromLocalFile(QString::fromStdString(path.string()))
                                      .toString()
                                      .toStdString());
        } else {
            prompt_info(a, "Third-party notices",
                        "The notices file is missing from this installation: " + path.string());
        }
    });
}

}  // namespace zevadev::app
