/*
 * Checks how telemetry consent and ids are stored, from UUID text and atomic file replacement up
 * to reading and writing the file in a data folder. The file tests share one rule: a missing file
 * gives the default values with consent unset, while text that can't be read as expected gives
 * consent denied. Encoding and judging are tested as inverses of each other. Tests that touch the
 * disk work in a temporary folder of their own.
 */
#include "zevadev/desktop_runtime/telemetry/telemetry_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "zevadev/desktop_runtime/telemetry/files.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::telemetry {
namespace {

using zevadev::testing::TempDir;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string, so a
// match with non-empty text also shows that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr const char* kId = "0f8e2c3a-1b2d-4c5e-8f90-a1b2c3d4e5f6";

TEST(Uuid, FormatAndVersionBits) {
    EXPECT_EQ(format_uuid({}), "00000000-0000-0000-0000-000000000000");
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0xf0 + i);
    EXPECT_EQ(format_uuid(bytes), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");

    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid_v4();
        ASSERT_TRUE(is_uuid_text(id)) << id;
        // Index 14 opens the third group (8 digits, hyphen, 4 digits, hyphen), where a version 4
        // UUID has its version digit. Index 19 opens the fourth group, whose top two bits are
        // fixed at 10, which leaves 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ReplaceFileAtomically, CreatesFoldersAndUsesTmpByExtension) {
    TempDir dir;
    const fs::path target = dir.path() / "a" / "b" / "state.json";
    // The result converts to true when there is an error, so ASSERT_FALSE here means the write
    // succeeded. Neither a nor b exists yet.
    ASSERT_FALSE(replace_file_atomically(target, "one"));
    EXPECT_EQ(slurp(target), "one");
    EXPECT_EQ(temporary_path_for(target), dir.path() / "a" / "b" / "state.tmp");
    EXPECT_FALSE(fs::exists(temporary_path_for(target)));

    // The file and the folders made for it are the user's alone, whatever the umask allows.
    const mode_t old_mask = ::umask(0);
    ASSERT_FALSE(replace_file_atomically(target, "two"));
    ASSERT_FALSE(replace_file_atomically(dir.path() / "c" / "state.json", "two"));
    ::umask(old_mask);
    EXPECT_EQ(slurp(target), "two");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Folders a and a/b were made by the first call under the normal mask, c while the mask was
    // zero, so 0700 has to hold in both cases.
    for (const char* folder : {"a", "a/b", "c"}) {
        ASSERT_EQ(::stat((dir.path() / folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }

    // A parent that is a file: the error comes back and nothing is replaced.
    EXPECT_TRUE(replace_file_atomically(target / "x.json", "three"));
    EXPECT_EQ(slurp(target), "two");
}

TEST(TelemetryFile, EncodesMembersInOrder) {
    const struct {
        TelemetryFileValues values;
        const char* text;
    } cases[] = {
        {{}, R"({"consent":"unset","analytics_id":null})"},
        {{.consent = Consent::Granted, .analytics_id = kId, .version = "0.4.1"},
         R"({"consent":"granted","analytics_id":"0f8e2c3a-1b2d-4c5e-8f90-a1b2c3d4e5f6","version":"0.4.1"})"},
        {{.consent = Consent::Denied, .analytics_id = kId, .linked = "user_01", .version = "1"},
         R"({"consent":"denied","analytics_id":"0f8e2c3a-1b2d-4c5e-8f90-a1b2c3d4e5f6","linked":"user_01","version":"1"})"},
    };
    // Each text must also judge back to the same values, so a change to the encoding has to be
    // matched in the reader. An absent id is written as null, whereas an absent link or version is
    // left out.
    for (const auto& c : cases) {
        EXPECT_EQ(encode_telemetry_file(c.values), c.text);
        EXPECT_EQ(judge_telemetry_text(c.text), c.values) << c.text;
    }
}

TEST(TelemetryFile, JudgesStoredText) {
    using V = TelemetryFileValues;
    const V denied{.consent = Consent::Denied};
    const std::string long_link(65, 'a');
    // Trouble with the consent or the id turns the whole result into plain denied, while a bad
    // link or version is dropped alone and the rest is kept. The id with a space is still 36
    // characters long, so a length check alone would let it through. The array form gives consent,
    // id, link and version by position.
    const struct {
        const char* name;
        std::string text;
        V expected;
    } cases[] = {
        {"no consent member", R"({"analytics_id":null})", denied},
        {"unknown member ignored", R"({"consent":"granted","analytics_id":null,"extra":1})",
         {.consent = Consent::Granted}},
        {"white space around", " \n{\"consent\":\"unset\"}\t", {}},
        {"trailing text", R"({"consent":"granted"} x)", denied},
        {"consent twice", R"({"consent":"granted","consent":"granted"})", denied},
        {"consent as object", R"({"consent":{"granted":null}})", {.consent = Consent::Granted}},
        {"consent object with value", R"({"consent":{"granted":1}})", denied},
        {"unknown word", R"({"consent":"Granted"})", denied},
        {"upper-case id kept",
         R"({"consent":"granted","analytics_id":"0F8E2C3A-1B2D-4C5E-8F90-A1B2C3D4E5F6"})",
         {.consent = Consent::Granted, .analytics_id = "0F8E2C3A-1B2D-4C5E-8F90-A1B2C3D4E5F6"}},
        {"id with a space drops everything",
         R"({"consent":"granted","analytics_id":" 0f8e2c3a-1b2d-4c5e-8f90-a1b2c3d4e5f","linked":"u","version":"1"})",
         denied},
        {"id of another type", R"({"consent":"granted","analytics_id":7})", denied},
        {"long link dropped",
         std::string(R"({"consent":"granted","analytics_id":")") + kId + R"(","linked":")" +
             long_link + R"(","version":"2.0"})",
         {.consent = Consent::Granted, .analytics_id = kId, .version = "2.0"}},
        {"link with full stop dropped", R"({"consent":"denied","linked":"a.b"})", denied},
        {"link trimmed", R"({"consent":"unset","linked":"  acc-1 "})", {.linked = "acc-1"}},
        {"bad version dropped", R"({"consent":"unset","linked":"a","version":"1 2"})",
         {.linked = "a"}},
        {"array form", std::string(R"(["granted",")") + kId + R"(",null,"3.1"])",
         {.consent = Consent::Granted, .analytics_id = kId, .version = "3.1"}},
        {"short array", R"(["granted"])", denied},
        {"not json", "consent=granted", denied},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_telemetry_text(c.text), c.expected) << c.name;
}

TEST(TelemetryFile, ReadsAndWritesTheDataFolder) {
    TempDir dir;
    const fs::path folder = dir.path() / "app.zevadev.desktop";
    // No folder at all reads as denied, but a folder without the file reads as the defaults, where
    // consent is unset.
    EXPECT_EQ(read_telemetry_file(std::nullopt).consent, Consent::Denied);
    EXPECT_EQ(read_telemetry_file(folder), TelemetryFileValues{});

    const TelemetryFileValues values{.consent = Consent::Granted, .analytics_id = kId};
    ASSERT_TRUE(write_telemetry_file(folder, values));
    EXPECT_EQ(read_telemetry_file(folder), values);

    EXPECT_EQ(write_telemetry_file(std::nullopt, values).error(), "no app data dir");

    // Byte 0xff can't occur in UTF-8, so the text is refused as a whole.
    std::ofstream(folder / "telemetry.json", std::ios::binary) << "{\"consent\":\"\xff\"}";
    EXPECT_EQ(read_telemetry_file(folder).consent, Consent::Denied);
    fs::remove(folder / "telemetry.json");
    // A directory under the file's name can't be read as text. That counts as denied, unlike a
    // missing file.
    fs::create_directory(folder / "telemetry.json");
    EXPECT_EQ(read_telemetry_file(folder).consent, Consent::Denied);
}

TEST(Consent, ParsesConsentRecords) {
    // The array form here holds just the consent word, so ["granted"] parses, although the
    // telemetry file refuses it as too short. Anything unclear gives no value instead of denied,
    // which leaves the choice to the caller.
    const std::pair<const char*, std::optional<Consent>> cases[] = {
        {R"({"consent":"denied"})", Consent::Denied},
        {R"( {"other":1,"consent":{"unset":null}} )", Consent::Unset},
        {R"(["granted"])", Consent::Granted},
        {R"(["granted","denied"])", std::nullopt},
        {R"({"consent":"denied","consent":"denied"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"consent":{"granted":null,"denied":null}})", std::nullopt},
        {R"("granted")", std::nullopt},
        {R"({"consent":"granted"}])", std::nullopt},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(parse_consent(text), expected) << text;
}

}  // namespace
}  // namespace zevadev::desktop_runtime::telemetry
