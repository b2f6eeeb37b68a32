/*
 * Checks how log lines are folded, escaped, stored and rotated by appending them and reading the
 * real file back. The fixture points XDG_DATA_HOME at a temporary folder, and texts() strips the
 * time stamps so that whole files can be compared. The pending repeat count lives outside the
 * fixture and survives from test to test, so it must be flushed at every boundary. The request id
 * suffix is tested separately, without a file.
 */
#include "zevadev/desktop_runtime/telemetry/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <vector>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::telemetry {
namespace {

using zevadev::testing::ScopedEnv;
using zevadev::testing::TempDir;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drop any repeat a previous test left pending before pointing the log here.
        flush_repeated_log_line();
        xdg_.emplace("XDG_DATA_HOME", dir_.path().c_str());
    }
    // TearDown runs while xdg_ and dir_ still exist, so a count left pending is written to this
    // test's own folder.
    void TearDown() override { flush_repeated_log_line(); }

    std::filesystem::path log_path() const { return dir_.path() / "Zevadev" / "logs" / "zevadev.log"; }

    // The texts of the log file, time stamps checked and stripped.
    std::vector<std::string> texts(const std::filesystem::path& path) const {
        // A missing file gives an empty list, because the first getline fails.
        std::ifstream in(path);
        std::vector<std::string> out;
        static const std::regex line_form(R"(^(\d+) (.*)$)");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, line_form)) << line;
            out.push_back(m[2]);
        }
        return out;
    }

    TempDir dir_;
    // Optional because it may be set only after the flush in SetUp. Being declared after dir_, it
    // is destroyed before the folder is.
    std::optional<ScopedEnv> xdg_;
};

// The first line of a run is written at once and later copies are only counted, until a different
// line or a flush writes the total. A, A, A, B gives "A", "A repeated=3", "B", so the total
// includes the first one. Lines are compared up to their first request_id, and the summary line
// carries no id.
TEST_F(LogTest, RepeatsAreCountedAndWrittenOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const std::string x = "[zevadev-sync] pull failed";
    const Case cases[] = {
        {"three then other", {"A", "A", "A", "B"}, {"A", "A repeated=3", "B"}},
        {"two then other", {"A", "A", "B"}, {"A", "A repeated=2", "B"}},
        {"no repeat", {"A", "B"}, {"A", "B"}},
        {"request ids ignored",
         {x + " request_id=1", x + " request_id=2", "C"},
         {x + " request_id=1", x + " repeated=2", "C"}},
        {"cut at first request id",
         {"D request_id=1 request_id=2", "D request_id=9", "E"},
         {"D request_id=1 request_id=2", "D repeated=2", "E"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(log_path());
        // Ends the previous case's run so its last line cannot fold into this one. Every case
        // finishes on an unrepeated line, so flushing after the removal writes nothing into the
        // new file.
        flush_repeated_log_line();
        for (const auto& text : c.in) append_log_line(text);
        EXPECT_EQ(texts(log_path()), c.out) << c.name;
    }
}

// After the flush the third "A" starts a new run and is written in full instead of being counted
// as a repeat.
TEST_F(LogTest, FlushWritesPendingRepeatAndResetsCount) {
    append_log_line("A");
    append_log_line("A");
    flush_repeated_log_line();
    append_log_line("A");
    EXPECT_EQ(texts(log_path()), (std::vector<std::string>{"A", "A repeated=2", "A"}));
}

// A raw newline here would begin a second line with a believable time stamp. Written as visible
// escapes, the whole text stays one entry.
TEST_F(LogTest, ControlCharactersCannotForgeLines) {
    append_log_line("[zevadev] name=evil\n1700000000000 [zevadev] forged\r\x01");
    EXPECT_EQ(texts(log_path()),
              std::vector<std::string>{"[zevadev] name=evil\\n1700000000000 [zevadev] forged\\r\\x01"});
}

TEST_F(LogTest, FileIsPrivateAndRotatesAtOneMebibyte) {
    append_log_line("first");
    struct stat st {};
    ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto old = log_path().string() + ".1";
    // The size is tested before the append: one byte below the limit the line still goes into the
    // same file and takes it past the limit, while at exactly 1,048,576 bytes the file is moved to
    // ".1" first.
    for (const std::uintmax_t size : {std::uintmax_t{1048575}, std::uintmax_t{1048576}}) {
        std::filesystem::remove(old);
        // Padding the file this way reaches the limit without writing a mebibyte of lines.
        std::filesystem::resize_file(log_path(), size);
        append_log_line(size == 1048575 ? "kept" : "rotated");
        if (size == 1048575) {
            EXPECT_FALSE(std::filesystem::exists(old));
            EXPECT_GT(std::filesystem::file_size(log_path()), size);
        } else {
            EXPECT_EQ(std::filesystem::file_size(old), size + 0);
            EXPECT_EQ(texts(log_path()), std::vector<std::string>{"rotated"});
        }
        // Start the next case from a single short file.
        std::filesystem::remove(log_path());
        // resize_file needs an existing file in the next round. The text differs from the line
        // before it, so it is written and not held back as a repeat.
        append_log_line("first");
    }
}

// A relative XDG_DATA_HOME is ignored, not resolved against the working directory.
TEST_F(LogTest, DataHomeFallsBackToHomeForRelativeXdg) {
    TempDir home;
    ScopedEnv relative("XDG_DATA_HOME", "relative/share");
    ScopedEnv h("HOME", home.path().c_str());
    ASSERT_TRUE(log_folder());
    EXPECT_EQ(*log_folder(), home.path() / ".local" / "share" / "Zevadev" / "logs");
    append_log_line("to home");
    EXPECT_EQ(texts(home.path() / ".local/share/Zevadev/logs/zevadev.log"),
              std::vector<std::string>{"to home"});
}

// An id qualifies with 1 to 64 lower-case letters, digits or underscores; anything else yields an
// empty suffix and is neither trimmed nor escaped.
TEST(RequestIdLogSuffix, OnlyPlainIdsAreAppended) {
    const std::string longest(64, 'a');
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"req_0a9z", " request_id=req_0a9z"},
        {longest, " request_id=" + longest},
        {std::string(65, 'a'), ""},
        {"Req_1", ""},
        {"req-1", ""},
        {"req 1", ""},
        {"", ""},
        {std::nullopt, ""},
    };
    for (const auto& [id, want] : cases) {
        EXPECT_EQ(request_id_log_suffix(id), want) << id.value_or("<none>");
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime::telemetry
