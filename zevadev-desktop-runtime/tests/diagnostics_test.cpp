/*
 * Checks the diagnostics report from its smallest filters up to the finished document. Tokens and
 * log lines are first tested alone, then the reading of a log file's end, and last a whole report
 * is collected from a temporary data folder, a temporary home and a storage summary, and rendered
 * as JSON. Values that do not pass a filter are left empty or dropped, while the rest of the
 * report is still produced. The environment overrides have to be in place before the report is
 * collected, because the log folder and the locale come from them.
 */
#include "zevadev/desktop_runtime/diagnostics/report.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::diagnostics {
namespace {

namespace fs = std::filesystem;
using zevadev::testing::ScopedEnv;
using zevadev::testing::TempDir;

// Creates missing parent folders and replaces an existing file. Binary mode keeps the bytes as
// given, which the byte windows used below rely on.
void spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

TEST(Diagnostics, Tokens) {
    // Outer white space is trimmed, the no-break space included, but a space inside rejects the
    // whole token. A token over its limit is rejected, not cut: "abc" with limit 2 gives nothing.
    const std::tuple<const char*, std::size_t, std::optional<std::string>> cases[] = {
        {"en_US.UTF-8", 32, "en_US.UTF-8"}, {" 0.1.70\u00a0", 32, "0.1.70"}, {"1 2", 32, std::nullopt},
        {"", 32, std::nullopt}, {"user@host:/x", 32, "user@host:/x"}, {"abc", 2, std::nullopt},
    };
    for (const auto& [text, limit, expected] : cases) EXPECT_EQ(sanitize_report_token(text, limit), expected) << text;
}

TEST(Diagnostics, ShareableLines) {
    // The longest run of letters that still passes: with "b" appended the run has 41 and the line
    // is refused.
    const std::string word40(40, 'a');
    const std::pair<std::string, bool> cases[] = {
        {"1700000000000 [zevadev-sync] pull failed class=network", true},
        {"1700000000000 [zevadev] token=" + word40, true},
        {"1700000000000 [zevadev] token=" + word40 + "b", false},
        {"1700000000000 [zevadev] Opened", false},
        {"1700000000000 [zevadev] path=/home", false},
        {"1700000000000 other text here", false},
        {" 1700 [zevadev] x", false},
        {"17a0 [zevadev] x", false},
        {"1700000000000 [zevadev] " + std::string(400, 'x'), false},
    };
    for (const auto& [line, ok] : cases) EXPECT_EQ(is_shareable_log_line(line), ok) << line;
}

TEST(Diagnostics, TailOfBothLogFiles) {
    TempDir dir;
    std::string log;
    for (int i = 0; i < 10; ++i) {
        log += std::to_string(1000 + i) + (i % 3 == 0 ? " untagged line\n" : " [zevadev] line " + std::to_string(i) + "\n");
    }
    spit(dir.path() / "a.log", log);
    const auto lines = tail_lines(read_file_tail(dir.path() / "a.log", 32768), "");
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.front(), "1008 [zevadev] line 8");

    // A window that cuts the first line drops it; no line feed at all gives nothing.
    spit(dir.path() / "b.log", "1 [zevadev] first\n2 [zevadev] second\n");
    // The file has 18 + 19 = 37 bytes, so a window of 20 starts on the line feed of the first
    // line. Everything up to that line feed is dropped and the 19 bytes of the second line remain.
    EXPECT_EQ(read_file_tail(dir.path() / "b.log", 20), "2 [zevadev] second\n");
    // The last 5 bytes are "cond" and the final line feed, after which nothing follows.
    EXPECT_EQ(read_file_tail(dir.path() / "b.log", 5), "");
    EXPECT_EQ(read_file_tail(dir.path() / "missing.log", 100), "");

    // The budget stops at the first line that does not fit.
    const std::string big = "9 [zevadev] " + std::string(30, 'x') + "\n";
    // The newest line, 42 characters long, is met first and exceeds the budget of 30. The older
    // line of 13 would fit but is not taken, so the result has no gaps.
    EXPECT_EQ(tail_lines("1 [zevadev] a\n" + big, "", 30).size(), 0u);
}

TEST(Diagnostics, CollectsAndRenders) {
    TempDir dir;
    // Sends the log lookup to the temporary home, where the two log files are written below.
    ScopedEnv home("XDG_DATA_HOME", (dir.path() / "home").c_str());
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    const fs::path data = dir.path() / "data";
    // The extra key "x" does not stop the crash record from being read.
    spit(data / "last-crash.json", R"({"release":"0.1.70","os":"linux","location":"src/a.cpp:1:0","unix_time":5,"x":1})");
    spit(data / "agents" / "node" / "24.22.1" / "zevadev-agent-adapters.sha256", "x");
    spit(dir.path() / "home" / "Zevadev" / "logs" / "zevadev.log.1", "1 [zevadev] older\n");
    spit(dir.path() / "home" / "Zevadev" / "logs" / "zevadev.log", "2 [zevadev] newer\n");

    StorageHealth health;
    add_run_status(health, "running", 3);
    // The capitalised name changes nothing: the document below shows running as 3 and no further
    // entry. The negative count that follows is rendered as 0.
    add_run_status(health, "Running", 3);
    add_run_status(health, "failed", -2);
    health.sync_outbox = {{"pending", 0}, {"acked", 4}};
    // The version has a space inside, so it fails the token filter and comes out empty instead of
    // failing the report.
    const auto report = collect_diagnostics_report(
        {.version = "0.1 70", .commit = std::string(40, 'a'), .data_folder = data,
         .workspace = OpenWorkspace{"local", health}, .agent_runtime_fingerprint = "0123456789abcdef"});
    EXPECT_EQ(report.version, "");
    EXPECT_EQ(report.locale, "de_DE.UTF-8");
    ASSERT_TRUE(report.last_crash);
    EXPECT_EQ(report.last_crash->location, "src/a.cpp:1:0");
    // The rotated file comes before the current one, so the report reads oldest first, the reverse
    // of what tail_lines returns.
    EXPECT_EQ(report.log_tail, (std::vector<std::string>{"1 [zevadev] older", "2 [zevadev] newer"}));
    // Agents that are not installed are listed too: only one marker file was written, yet there
    // are four entries.
    ASSERT_EQ(report.agents.size(), 4u);
    EXPECT_TRUE(report.agents[0].installed);
    EXPECT_FALSE(report.agents[2].installed);

    const std::string doc = render_diagnostics_document(report);
    EXPECT_TRUE(doc.starts_with("{\n  \"format\": 3,\n  \"app\": {\n    \"version\": \"\",\n"));
    EXPECT_NE(doc.find("\"enrichment_runs\": {\n      \"failed\": 0,\n      \"running\": 3\n    }"),
              std::string::npos)
        << doc;
    // The entries were given with pending first; the document has them in key order.
    EXPECT_NE(doc.find("\"sync_outbox\": {\n      \"acked\": 4,\n      \"pending\": 0\n    }"), std::string::npos);
    EXPECT_FALSE(doc.ends_with("\n"));

    // Without a data folder and a workspace the sections are still present, as null or an empty
    // list.
    const auto bare = collect_diagnostics_report({.version = "1.0"});
    const std::string bare_doc = render_diagnostics_document(bare);
    EXPECT_NE(bare_doc.find("\"edition\": \"none\",\n  \"storage\": null,\n  \"last_crash\": null,\n  \"agents\": []"),
              std::string::npos)
        << bare_doc;

    // The space in the location invalidates the whole crash record, not just that member.
    spit(data / "last-crash.json", R"({"release":"0.1.70","os":"linux","location":"src a.cpp:1:0","unix_time":5})");
    EXPECT_FALSE(collect_diagnostics_report({.version = "1", .data_folder = data}).last_crash);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::diagnostics
