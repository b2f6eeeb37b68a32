#pragma once

// The in-memory form of the UI preferences file, its reading with per-value defaults and its
// writer.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/chrome/tab_order.hpp"

namespace zevadev::app {

inline constexpr std::string_view kUiPrefsFileName = "ui-prefs.json";

// The tabs one workspace had: the user's tab order, its active table, its chat tab order.
struct TabState {
    std::vector<TabKey> tab_order;
    std::optional<std::string> active_table_id;
    std::vector<std::string> agent_tab_order;
    friend bool operator==(const TabState&, const TabState&) = default;
};

struct UiPrefs {
    std::string full_name;
    std::optional<float> agent_panel_width;
    std::optional<std::string> time_zone;
    std::map<std::string, std::uint64_t> table_freeze;
    std::map<std::string, TabState> workspace_tabs;
    bool skip_escalation_confirm = false;
    std::uint8_t appearance = 0;
    std::uint8_t link_color = 0;
    std::uint8_t ui_zoom = 10;
    friend bool operator==(const UiPrefs&, const UiPrefs&) = default;
};

// The 45 time-zone names the settings offer.
const std::vector<std::string_view>& time_zone_names();

// Leading white space removed, at most 120 characters kept, trailing white space removed.
std::string normalize_full_name(std::string_view text);

// Reads the preferences text; anything unreadable falls back to the defaults, value by value.
UiPrefs parse_ui_prefs(std::string_view text);
// Reads the file; a missing or unreadable file gives the defaults.
UiPrefs read_ui_prefs(const std::filesystem::path& path);

// The file's text: every key the reader knows, "workspaces" in map order.
std::string write_ui_prefs_text(const UiPrefs& prefs);
// Writes the file through a ".tmp" sibling renamed over it; false when that failed (the old
// file is then unchanged).
bool write_ui_prefs(const UiPrefs& prefs, const std::filesystem::path& path);

// One save waiting for its timer: written once, by the timer's background write or by the quit,
// whichever comes first.
class PendingPrefsWrite {
public:
    PendingPrefsWrite(UiPrefs prefs, std::filesystem::path path)
        : prefs_(std::move(prefs)), path_(std::move(path)) {}
    // Writes the copy unless it was written already; false when this call wrote nothing.
    bool write();

private:
    std::mutex mutex_;
    std::optional<UiPrefs> prefs_;
    std::filesystem::path path_;
};

// The stored width rounded, clamped to 360..640; 480 without one.
float agent_panel_width_from(const UiPrefs& prefs);

}  // namespace zevadev::app
