#pragma once

// The invitation to star the project's repository: shown at most twice, never in the run that
// created its state, never before real work, at least three days after the first run, and then
// not again for thirty days. "star-prompt.json" in the data folder keeps
// {"first_seen_at":…,"used_at":…,"prompt":"none"|"done"|{"snoozed":{"until":…}},"prompts_shown":…}.
//
// Prompt states: none -> Snoozed (shown, or "later") -> eligible again when `until` passes;
// any -> done (star action or close), which is final.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/telemetry/events.hpp"

namespace zevadev::desktop_runtime::telemetry {

inline constexpr std::string_view kStarPromptFileName = "star-prompt.json";

struct StarState {
    std::optional<std::uint64_t> first_seen_at{};
    std::optional<std::uint64_t> used_at{};
    enum class Prompt : std::uint8_t { None, Snoozed, Done } prompt = Prompt::None;
    std::uint64_t snoozed_until = 0;  // meaningful for Snoozed only
    std::uint8_t prompts_shown = 0;
    friend bool operator==(const StarState&, const StarState&) = default;
};

std::string encode_star_state(const StarState& state);
std::optional<StarState> parse_star_state(std::string_view text);
// Writes "star-prompt.json" through its ".tmp" sibling, without a flush.
std::expected<void, std::string> save_star_state(const std::filesystem::path& data_folder,
                                                 const StarState& state);

using StarSurface = events::StarClicked::Surface;

class StarPrompt {
public:
    StarPrompt() = default;
    // Reads the file (a bad one starts afresh), sets first_seen_at when missing and saves.
    void load(std::optional<std::filesystem::path> data_folder, std::uint64_t now);

    bool open() const;
    // The once-per-run decision when the main window is built; true when shown.
    bool decide_show(std::uint64_t now);
    void mark_used(std::uint64_t now);
    void snooze(std::uint64_t now);
    void dismiss();
    void record_action(StarSurface surface);

    StarState state() const;

private:
    void save_if_changed(const StarState& before);

    mutable std::mutex mutex_;
    StarState state_;
    std::optional<std::filesystem::path> data_folder_;
    bool created_this_run_ = true;
};

// The process-wide prompt.
StarPrompt& star_prompt();
void load_star_prompt();
bool star_prompt_open();
bool decide_star_prompt();
void mark_star_prompt_used();
void snooze_star_prompt();
void dismiss_star_prompt();
void record_star_prompt_action(StarSurface surface);

}  // namespace zevadev::desktop_runtime::telemetry
