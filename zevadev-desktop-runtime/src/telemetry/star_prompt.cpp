/*
 * Decides when to show a prompt asking for a star, and remembers the answer between runs. One
 * shared StarPrompt keeps a StarState behind a mutex; load fills it from a JSON file, and the
 * other methods change it and save it if it differs. The free functions at the end pass in the
 * real clock and data folder, while the class takes the time as an argument. load comes first,
 * because it supplies the folder that later saves need.
 */
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"

#include <array>
#include <ctime>

#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/platform/data_home.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::telemetry {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// Times here are in seconds: 259200 is 3 days and 2592000 is 30 days.
constexpr std::uint64_t kFirstDelay = 259200;
constexpr std::uint64_t kSnooze = 2592000;
constexpr std::uint8_t kMaxShown = 2;

// Sticks at the maximum, because a wrapped sum would become a small time already in the past and
// end a wait at once.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t unix_now() {
    // time returns -1 on failure, which would become a huge unsigned value; it is reported as 0
    // instead.
    const std::time_t t = std::time(nullptr);
    return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

// Two levels: an outer nullopt means the value has the wrong type or range, while an inner nullopt
// stands for a JSON null, which is allowed.
std::optional<std::optional<std::uint64_t>> optional_u64(const json::Value& v) {
    if (v.is_null()) return std::optional<std::uint64_t>{};
    if (!v.is_number() || !v.is_integer() || !v.as_u64()) return std::nullopt;
    return std::optional(*v.as_u64());
}

}  // namespace

// Writes all four members, with null for an unset time, because parse_star_state refuses a missing
// one. The prompt is "none", "done" or an object such as {"snoozed":{"until":2852200}}.
std::string encode_star_state(const StarState& s) {
    json::Value o = json::Value::object();
    o.append("first_seen_at", s.first_seen_at ? json::Value::from_u64(*s.first_seen_at) : json::Value());
    o.append("used_at", s.used_at ? json::Value::from_u64(*s.used_at) : json::Value());
    if (s.prompt == StarState::Prompt::Snoozed) {
        json::Value until = json::Value::object();
        until.append("until", json::Value::from_u64(s.snoozed_until));
        json::Value snoozed = json::Value::object();
        snoozed.append("snoozed", std::move(until));
        o.append("prompt", std::move(snoozed));
    } else {
        o.append("prompt", json::Value::string(s.prompt == StarState::Prompt::Done ? "done" : "none"));
    }
    o.append("prompts_shown", json::Value::from_u64(s.prompts_shown));
    return json::to_compact(o);
}

// Accepts an object or a four-item array in the order of kNames. Unknown object keys are ignored,
// but a missing or repeated one, or a value of the wrong type, fails the whole parse.
std::optional<StarState> parse_star_state(std::string_view text) {
    auto value = json::parse(text, {.duplicate_keys = json::DuplicateKeys::Reject});
    if (!value) return std::nullopt;
    std::array<const json::Value*, 4> slots{};
    static constexpr std::array<std::string_view, 4> kNames = {"first_seen_at", "used_at", "prompt",
                                                               "prompts_shown"};
    if (value->is_object()) {
        for (std::size_t i = 0; i < kNames.size(); ++i) slots[i] = value->find(kNames[i]);
    } else if (value->is_array() && value->items().size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) slots[i] = &value->items()[i];
    } else {
        return std::nullopt;
    }
    for (const auto* slot : slots) {
        if (!slot) return std::nullopt;
    }
    const auto first = optional_u64(*slots[0]);
    const auto used = optional_u64(*slots[1]);
    const auto shown = slots[3]->is_number() && slots[3]->is_integer() ? slots[3]->as_u64() : std::nullopt;
    // The range is checked before the cast to eight bits, where 256 would turn into 0 and allow
    // the prompt to be shown again.
    if (!first || !used || !shown || *shown > 255) return std::nullopt;
    StarState s{.first_seen_at = *first, .used_at = *used,
                .prompts_shown = static_cast<std::uint8_t>(*shown)};
    const json::Value& p = *slots[2];
    if (p.is_string() && p.as_string() == "none") {
        s.prompt = StarState::Prompt::None;
    } else if (p.is_string() && p.as_string() == "done") {
        // The snoozed form must have exactly one member at both levels.
        s.prompt = StarState::Prompt::Done;
    } else if (p.is_object() && p.members().size() == 1 && p.members()[0].key == "snoozed") {
        const json::Value& inner = p.members()[0].value;
        const json::Value* until = inner.is_object() ? inner.find("until") : nullptr;
        if (!until || inner.members().size() != 1 || !until->is_number() || !until->is_integer() ||
            !until->as_u64()) {
            return std::nullopt;
        }
        s.prompt = StarState::Prompt::Snoozed;
        s.snoozed_until = *until->as_u64();
    } else {
        return std::nullopt;
    }
    return s;
}

// The methods of StarPrompt discard this result, so after a failed save the new state still holds
// in memory for the rest of the run.
std::expected<void, std::string> save_star_state(const fs::path& data_folder, const StarState& state) {
    if (auto made = platform::create_private_folders(data_folder); !made)
        return std::unexpected(made.error().message());
    const std::string text = encode_star_state(state);
    auto written = platform::write_file_atomic(data_folder / kStarPromptFileName,
                                               platform::as_bytes(text), {.durable = false});
    if (!written) return std::unexpected(written.error().message());
    return {};
}

// Reads and parses before taking the mutex, which guards just the final assignment.
void StarPrompt::load(std::optional<fs::path> data_folder, std::uint64_t now) {
    StarState loaded;
    if (data_folder) {
        if (auto bytes = platform::read_file(*data_folder / kStarPromptFileName, 64 * 1024)) {
            // An unreadable file or bad content leaves a default state, which is then handled like
            // a first run.
            loaded = parse_star_state(platform::as_text(*bytes)).value_or(StarState{});
        }
    }
    bool created = false;
    // Starts the waiting period and saves it at once. created_this_run_ also rules out the prompt
    // for the rest of this run.
    if (!loaded.first_seen_at) {
        loaded.first_seen_at = now;
        created = true;
        if (data_folder) (void)save_star_state(*data_folder, loaded);
    }
    std::lock_guard lock(mutex_);
    state_ = loaded;
    data_folder_ = std::move(data_folder);
    created_this_run_ = created;
}

// Takes no lock: the caller must already hold mutex_, and passes a copy of the state made before
// its change.
void StarPrompt::save_if_changed(const StarState& before) {
    if (state_ != before && data_folder_) (void)save_star_state(*data_folder_, state_);
}

bool StarPrompt::open() const {
    std::lock_guard lock(mutex_);
    return state_.prompt != StarState::Prompt::Done;
}

// A true result also records the showing, so the caller must really show the prompt. If first seen
// at 1000 and used since, the earliest time is 260200; showing then snoozes until 2852200, and
// after a second showing the count of 2 ends it.
bool StarPrompt::decide_show(std::uint64_t now) {
    bool show = false;
    {
        std::lock_guard lock(mutex_);
        const StarState before = state_;
        const auto& s = state_;
        const bool eligible_prompt =
            s.prompt == StarState::Prompt::None ||
            (s.prompt == StarState::Prompt::Snoozed && s.snoozed_until <= now);
        show = !created_this_run_ && s.first_seen_at && s.used_at && s.prompts_shown < kMaxShown &&
               now >= saturating_add(*s.first_seen_at, kFirstDelay) && eligible_prompt;
        if (show) {
            ++state_.prompts_shown;
            state_.prompt = StarState::Prompt::Snoozed;
            state_.snoozed_until = saturating_add(now, kSnooze);
        }
        save_if_changed(before);
    }
    // Sent after the block has released mutex_, so the telemetry call does not run under it.
    if (show) capture_event_if_enabled(events::StarPromptShown{});
    return show;
}

void StarPrompt::mark_used(std::uint64_t now) {
    std::lock_guard lock(mutex_);
    const StarState before = state_;
    // Keeps the time of the first use; later calls change nothing and so save nothing.
    if (!state_.used_at) state_.used_at = now;
    save_if_changed(before);
}

void StarPrompt::snooze(std::uint64_t now) {
    std::lock_guard lock(mutex_);
    const StarState before = state_;
    // Done is final, so a late snooze must not bring the prompt back.
    if (state_.prompt != StarState::Prompt::Done) {
        state_.prompt = StarState::Prompt::Snoozed;
        state_.snoozed_until = saturating_add(now, kSnooze);
    }
    save_if_changed(before);
}

void StarPrompt::dismiss() {
    std::lock_guard lock(mutex_);
    const StarState before = state_;
    state_.prompt = StarState::Prompt::Done;
    save_if_changed(before);
}

void StarPrompt::record_action(StarSurface surface) {
    // dismiss takes and releases mutex_ itself, so the event goes out without the lock.
    dismiss();
    capture_event_if_enabled(events::StarClicked{surface});
}

StarState StarPrompt::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

StarPrompt& star_prompt() {
    static StarPrompt prompt;
    return prompt;
}

void load_star_prompt() { star_prompt().load(platform::data_folder(), unix_now()); }
bool star_prompt_open() { return star_prompt().open(); }
bool decide_star_prompt() { return star_prompt().decide_show(unix_now()); }
void mark_star_prompt_used() { star_prompt().mark_used(unix_now()); }
void snooze_star_prompt() { star_prompt().snooze(unix_now()); }
void dismiss_star_prompt() { star_prompt().dismiss(); }
void record_star_prompt_action(StarSurface surface) { star_prompt().record_action(surface); }

}  // namespace zevadev::desktop_runtime::telemetry
