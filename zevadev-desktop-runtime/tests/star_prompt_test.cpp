/*
 * Checks when the star prompt may appear and how its state survives in star-prompt.json. Loading
 * reads the file or starts a new state, and the later calls change that state and save it when a
 * folder was given. The tests pass in the current time as Unix seconds, so waits of days are
 * checked without waiting. Loading comes first, since the decisions rest on what it found.
 */
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::telemetry {
namespace {

namespace fs = std::filesystem;
using zevadev::testing::TempDir;

constexpr std::uint64_t kDay = 86400;
constexpr std::uint64_t kT0 = 1'700'000'000;

// Opened as binary so that the saved text can be compared byte for byte, without line ending
// changes on Windows.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of its statement, so the text is on file before
// a following load reads it.
void write(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / "star-prompt.json") << text;
}

TEST(StarPrompt, ShowsAfterThreeDaysOfUseAtMostTwice) {
    TempDir dir;
    write(dir.path(), R"({"first_seen_at":1700000000,"used_at":1700000100,"prompt":"none","prompts_shown":0})");
    StarPrompt prompt;
    prompt.load(dir.path(), kT0 + 2 * kDay);
    EXPECT_FALSE(prompt.decide_show(kT0 + 2 * kDay));
    EXPECT_TRUE(prompt.decide_show(kT0 + 3 * kDay));
    // Saying yes also records the showing and its snooze at once. The date is first use plus 33
    // days, 1700000000 + 33 * 86400 = 1702851200, which is 30 days after the showing on day 3.
    EXPECT_EQ(slurp(dir.path() / "star-prompt.json"),
              R"({"first_seen_at":1700000000,"used_at":1700000100,"prompt":{"snoozed":{"until":1702851200}},"prompts_shown":1})");
    EXPECT_FALSE(prompt.decide_show(kT0 + 32 * kDay));
    EXPECT_TRUE(prompt.decide_show(kT0 + 33 * kDay));
    // The second snooze would have ended on day 63, so on day 100 it is the limit of two showings
    // that says no.
    EXPECT_FALSE(prompt.decide_show(kT0 + 100 * kDay));
    EXPECT_EQ(prompt.state().prompts_shown, 2);
}

TEST(StarPrompt, NeverShownWithoutUseOrInTheCreatingRun) {
    // A rejected file loses all its values, so the one with 256 showings also drops its used_at of
    // 5. A null first_seen_at is milder: it is set to the load time and the rest is kept, but this
    // run counts as the creating one.
    const struct {
        const char* name;
        std::optional<std::string> file;
        StarState expected;
    } cases[] = {
        {"no use", R"({"first_seen_at":1,"used_at":null,"prompt":"none","prompts_shown":0})",
         {.first_seen_at = 1}},
        {"first run", std::nullopt, {.first_seen_at = kT0}},
        {"no first_seen_at keeps the rest",
         R"({"first_seen_at":null,"used_at":5,"prompt":"none","prompts_shown":1})",
         {.first_seen_at = kT0, .used_at = 5, .prompts_shown = 1}},
        {"256 showings is invalid", R"({"first_seen_at":1,"used_at":5,"prompt":"none","prompts_shown":256})",
         {.first_seen_at = kT0}},
        {"array form", R"([1,5,"done",2])",
         {.first_seen_at = 1, .used_at = 5, .prompt = StarState::Prompt::Done, .prompts_shown = 2}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.file) write(dir.path(), *c.file);
        StarPrompt prompt;
        prompt.load(dir.path(), kT0);
        EXPECT_EQ(prompt.state(), c.expected) << c.name;
        // The wait of 400 days rules out the three-day rule as the reason for the no.
        EXPECT_FALSE(prompt.decide_show(kT0 + 400 * kDay)) << c.name;
        // Loading has already saved the state, even where there was no file or an invalid one.
        EXPECT_EQ(parse_star_state(slurp(dir.path() / "star-prompt.json")), c.expected) << c.name;
    }
}

TEST(StarPrompt, ActionsEndOrPostponeIt) {
    TempDir dir;
    StarPrompt prompt;
    prompt.load(dir.path(), kT0);
    EXPECT_TRUE(prompt.open());
    prompt.mark_used(kT0 + 10);
    // The first use is kept, so a later call does not move the time.
    prompt.mark_used(kT0 + 20);
    EXPECT_EQ(prompt.state().used_at, kT0 + 10);
    prompt.snooze(kT0 + 30);
    EXPECT_EQ(prompt.state().snoozed_until, kT0 + 30 + 30 * kDay);
    prompt.record_action(StarSurface::HelpMenu);
    EXPECT_FALSE(prompt.open());
    // Once an action has ended the prompt, a snooze must not bring it back.
    prompt.snooze(kT0 + 40);
    EXPECT_EQ(prompt.state().prompt, StarState::Prompt::Done);
    EXPECT_EQ(parse_star_state(slurp(dir.path() / "star-prompt.json"))->prompt, StarState::Prompt::Done);

    StarPrompt memory_only;
    // Without a folder the state lives in memory, and dismissing still closes the prompt.
    memory_only.load(std::nullopt, kT0);
    memory_only.dismiss();
    EXPECT_FALSE(memory_only.open());
}

}  // namespace
}  // namespace zevadev::desktop_runtime::telemetry
