/*
 * Checks where the choice of update channel comes from: a strict reader of a small JSON file, and
 * a store that finds the file through a folder callback, keeps the value in memory and writes
 * changes back. Whatever is absent or unclear gives the stable channel.
 */
#include "zevadev/desktop_runtime/update/channel.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::update {
namespace {

using zevadev::testing::TempDir;
namespace fs = std::filesystem;

TEST(UpdateChannel, ReadsTheFile) {
    TempDir dir;
    const fs::path file = dir.path() / "update-channel.json";
    EXPECT_EQ(read_update_channel_file(file), UpdateChannel::Stable);
    // Beta needs the exact lower-case word, given once, with nothing but white space after the
    // object. The last text is valid JSON padded to 5000 bytes (18 for the object and 4982
    // spaces), so its size alone makes it stable.
    const std::pair<std::string, UpdateChannel> cases[] = {
        {R"({"channel":"beta"})", UpdateChannel::Beta},
        {R"({"channel":"stable"})", UpdateChannel::Stable},
        {R"( {"x":[1],"channel":"beta"} )", UpdateChannel::Beta},
        {R"({"channel":"Beta"})", UpdateChannel::Stable},
        {R"({"channel":null})", UpdateChannel::Stable},
        {R"({"channel":"beta","channel":"beta"})", UpdateChannel::Stable},
        {R"({"channel":"beta"} {})", UpdateChannel::Stable},
        {"{}", UpdateChannel::Stable},
        {"", UpdateChannel::Stable},
        {R"({"channel":"beta"})" + std::string(5000 - 18, ' '), UpdateChannel::Stable},
    };
    for (const auto& [text, expected] : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(read_update_channel_file(file), expected) << text.substr(0, 40);
    }
}

TEST(UpdateChannel, KeepsTheValueAfterTheFirstReadAndAfterASave) {
    TempDir dir;
    const fs::path folder = dir.path() / "data";
    UpdateChannelStore store([&] { return std::optional(folder); });
    EXPECT_EQ(store.saved(), UpdateChannel::Stable);

    // The folder doesn't exist yet, so save has to make it. It also replaces the stable value kept
    // by the read above.
    ASSERT_TRUE(store.save(UpdateChannel::Beta));
    std::ifstream in(folder / "update-channel.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, R"({"channel":"beta"})");
    // The kept value answers; the file is not read again.
    fs::remove(folder / "update-channel.json");
    EXPECT_EQ(store.saved(), UpdateChannel::Beta);

    UpdateChannelStore homeless([] { return std::optional<fs::path>(); });
    EXPECT_EQ(homeless.saved(), UpdateChannel::Stable);
    EXPECT_EQ(homeless.save(UpdateChannel::Beta).error(), "no app data dir");
    EXPECT_EQ(homeless.saved(), UpdateChannel::Stable);

    // A failed write leaves the kept value alone.
    std::ofstream(dir.path() / "file") << "x";
    // The data folder is a plain file here, so update-channel.json can't be made inside it and the
    // save has to fail.
    UpdateChannelStore blocked([&] { return std::optional(dir.path() / "file"); });
    EXPECT_EQ(blocked.saved(), UpdateChannel::Stable);
    EXPECT_FALSE(blocked.save(UpdateChannel::Beta));
    EXPECT_EQ(blocked.saved(), UpdateChannel::Stable);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::update
