#include "help_actions.hpp"

#include "zevadev/app/actions.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/desktop_runtime/update/policy.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/ui/app.hpp"

#include <array>
#include <utility>

namespace zevadev::app {
namespace {

// Outside addresses of this build.
constexpr std::string_view kDocsBaseUrl = "https://zevadev.app";
constexpr std::string_view kSupportMail = "support@zevadev.app";
constexpr std::string_view kSecurityMail = "security@zevadev.app";

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRuntimeDisplayNames = {{
    {"@agentclientprotocol/claude-agent-acp", "Claude Agent"},
    {"@agentclientprotocol/codex-acp", "Codex"},
    {"@github/copilot", "GitHub Copilot"},
    {"@google/gemini-cli", "Gemini CLI"},
    {"@playwright/mcp", "Browser MCP"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kFixedRuntimes = {{
    {"Cursor", "2026.10.01-14929f9"},
    {"Grok Build", "1.0.77"},
    {"Antigravity", "1.4.5"},
    {"Chrome for Testing", "157.0.8103.15"},
    {"Node.js", "24.22.1"},
    {"pnpm", "11.28.8"},
}};

std::string_view display_name(std::string_view package) {
    for (const auto& [name, shown] : kRuntimeDisplayNames)
        if (name == package) return shown;
    return package;
}

void prompt_info(ui::App& app, std::string title, std::string detail) {
    if (!app.active_window()) return;
    app.platform().prompt(ui::PromptLevel::Info, title, detail, {"OK"}, [](auto) {});
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string about_detail(std::string_view runtime_manifest_json) {
    std::vector<std::string> lines;
    if (auto doc = platform::json::parse(runtime_manifest_json); doc && doc->is_object()) {
        if (const auto* deps = doc->find("dependencies"); deps && deps->is_object()) {
            for (const auto& m : deps->members())
                if (m.value.is_string())
                    lines.push_back(std::string(display_name(m.key)) + " " + m.value.as_string());
        }
    }
    for (const auto& [name, version] : kFixedRuntimes)
        lines.push_back(std::string(name) + " " + std::string(version));
    std::string detail = "Version " + std::string(kAppVersion) + "\n\nAgent runtimes:\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) detail += "\n";
        detail += lines[i];
    }
    return detail;
}

std::string support_mail_url() {
    std::string body = "\n\n---\nApp version: " + std::string(kAppVersion) + "\nOS: linux (" +
                       std::string(desktop_runtime::update::build_architecture()) + ")\n";
    return "mailto:" + std::string(kSupportMail) + "?subject=" + percent_encode("Zevadev support") +
           "&body=" + percent_encode(body);
}

std::string security_mail_url() {
    return "mailto:" + std::string(kSecurityMail) + "?subject=" + percent_encode("Security report");
}

std::string release_notes_url() {
    return std::string(kDocsBaseUrl) + "/docs/release-notes#v" + std::string(kAppVersion);
}

void install_app_action_handlers(ui::App& app) {
    app.on_action<Quit>([](const Quit&, ui::App& a) { a.quit(); });
    app.on_action<About>([](const About&, ui::App& a) {
        // No agent runtime manifest ships with this build yet: the fixed lines only.
        prompt_info(a, "Zevadev", about_detail(""));
    });
    app.on_action<MinimizeWindow>([](const MinimizeWindow&, ui::App& a) {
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
        desktop_runtime::telemetry::record_star_prompt_action(
            desktop_runtime::telemetry::StarSurface::HelpMenu);
        a.platform().open_url(kRepositoryUrl);
    });
    app.on_action<ThirdPartyNotices>([](const ThirdPartyNotices&, ui::App& a) {
        prompt_info(a, "Third-party notices", "They ship with the installed Zevadev.");
    });
}

}  // namespace zevadev::app
