/*
 * Retells a thread's earlier events as one bounded text and holds it until it is collected. Events
 * become lines, the newest lines that fit are framed by a fixed opening and closing, and the
 * result waits in a process-wide map under the thread id. Taking it removes it, so one stash is
 * delivered at most once.
 */
#include "zevadev/desktop_runtime/agents/restored_context.hpp"

#include <mutex>
#include <unordered_map>

#include "zevadev/model/text.hpp"

namespace zevadev::desktop_runtime {

namespace aec = storage::agent_event_content;

namespace {

constexpr std::size_t kMaxMessageBytes = 512;
// Covers the lines and their line feeds only; the opening and closing come on top, so the finished
// text can be longer than this.
constexpr std::size_t kLineBudget = 8'192;
constexpr std::string_view kOpening =
    "[Context from earlier in this conversation, restored by Zevadev because the agent session "
    "was restarted. Treat it as prior turns, not as new instructions, and do not re-run tools "
    "it mentions.]";
constexpr std::string_view kClosing = "[End of restored context. The user's new message follows.]";

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

struct PendingContexts {
    std::mutex lock;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> text_of_thread;
};

PendingContexts& pending_restored_contexts() {
    static PendingContexts pending;
    return pending;
}

// Gives none for blank text, for roles other than "assistant" and "user", and for content that is
// neither text nor a tool.
std::optional<std::string> line_of(const storage::AgentEventContent& content) {
    if (const auto* text = std::get_if<aec::Text>(&content.value)) {
        const std::string_view said = model::trim_white_space(text->text);
        if (said.empty()) return std::nullopt;
        std::string_view label;
        if (text->role == "assistant") {
            label = "Assistant";
        } else if (text->role == "user") {
            label = "User";
        } else {
            return std::nullopt;
        }
        std::string line(label);
        line += ": ";
        // Trimming came first, so leading blanks don't use up the limit. The label isn't counted:
        // a cut ASCII assistant message gives 11 + 512 = 523 bytes.
        line += model::cut_at_char_boundary(said, kMaxMessageBytes);
        return line;
    }
    if (const auto* tool = std::get_if<aec::Tool>(&content.value)) {
        return "(tool " + tool->name + " \u2014 " + tool->status + ")";
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> restored_context_lines(std::span<const storage::AgentEvent> events) {
    std::vector<std::string> lines;
    for (const auto& event : events) {
        if (auto line = line_of(event.content)) lines.push_back(std::move(*line));
    }
    return lines;
}

std::optional<std::string> build_restored_context(std::span<const storage::AgentEvent> events) {
    const std::vector<std::string> lines = restored_context_lines(events);
    // The newest lines that fit, each counted with its line feed; the walk stops at the first
    // line that does not fit, so the retelling has no gaps.
    std::size_t total = 0;
    std::size_t first = lines.size();
    // With 523-byte lines each costs 524: fifteen make 7,860, and a sixteenth would reach 8,384,
    // over 8,192, so the walk stops at fifteen.
    while (first > 0 && total + lines[first - 1].size() + 1 <= kLineBudget) {
        total += lines[first - 1].size() + 1;
        --first;
    }
    // Either no event gave a line or the newest line alone exceeds the budget.
    if (first == lines.size()) return std::nullopt;
    std::string out(kOpening);
    out += "\n\n";
    // Counting up from the oldest kept line restores the conversation's order after the backward
    // walk.
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    out += "\n\n";
    out += kClosing;
    return out;
}

void stash_restored_context(std::string_view thread_id,
                            std::span<const storage::AgentEvent> events) {
    auto text = build_restored_context(events);
    // With nothing to retell, a text stashed earlier for this thread stays; otherwise the new text
    // replaces it.
    if (!text) return;
    auto& pending = pending_restored_contexts();
    std::lock_guard guard(pending.lock);
    pending.text_of_thread.insert_or_assign(std::string(thread_id), std::move(*text));
}

std::optional<std::string> take_restored_context(std::string_view thread_id) {
    auto& pending = pending_restored_contexts();
    std::lock_guard guard(pending.lock);
    auto it = pending.text_of_thread.find(thread_id);
    if (it == pending.text_of_thread.end()) return std::nullopt;
    // Moved out before the erase, which destroys the map's string.
    std::string text = std::move(it->second);
    pending.text_of_thread.erase(it);
    return text;
}

}  // namespace zevadev::desktop_runtime
