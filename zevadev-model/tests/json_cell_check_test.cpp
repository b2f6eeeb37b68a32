/*
 * Runs check_json_cell_text over two tables of cell texts. A refused text must give a StorageError
 * equal to one built from the row's path and reason; an accepted text must come back as it went
 * in, without a leading byte order mark. The small builders above the tests make deeply nested
 * arrays and the paths that point into them.
 */
#include "zevadev/model/json_cell_check.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

std::string nested(std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The root has depth 0, so a path with 65 steps is the first one too deep. nested(66) puts its
// innermost array there, while nested(65) stops at depth 64 and passes.
std::string depth_path(std::size_t levels) {
    std::string path = "$";
    for (std::size_t i = 0; i < levels; ++i) path += "[0]";
    return path;
}

TEST(JsonCellCheckTest, Failures) {
    struct Row {
        std::string text;
        std::string path;
        std::string reason;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // The first text is 3 + 2 + 65,532 = 65,537 bytes, so the byte order mark counts towards the
    // size. Byte offsets start after it: [ is 0, the quote 1, a to f are 2 to 7, and the bad byte
    // is 8.
    const std::vector<Row> rows = {
        {bom + "\"" + std::string(65'532, 'a') + "\"", "$", "exceeds 64 KiB"},
        {bom + "[\"abcdef\xFF\"]", "$", "invalid UTF-8 at byte 8"},
        {std::string("[\"a\0\"]", 6), "$", "U+0000 NUL"},
        {"[\"\\ud83d\"]", "$", "U+D83D unpaired surrogate"},
        {"[\"\\uDE00\"]", "$", "U+DE00 unpaired surrogate"},
        {"{\"a\":\"x\\u0000\"}", "$.a", "U+0000 NUL"},
        {"{\"k\\u0000\":1}", std::string("$.k\0", 4), "U+0000 NUL"},  // keys are not escaped
        {nested(66), depth_path(65), "depth exceeds 64"},
        {"{\"a\":" + nested(64, "1") + "}", "$.a" + depth_path(64).substr(1), "depth exceeds 64"},
        {"[1] [2]", "$", "invalid JSON"},
        {"{\"a\":", "$", "invalid JSON"},
    };
    for (const auto& row : rows) {
        const auto result = check_json_cell_text(row.text);
        ASSERT_FALSE(result.has_value()) << row.text.substr(0, 40);
        EXPECT_EQ(result.error(), StorageError::invalid_json_cell(row.path, row.reason))
            << result.error().display();
    }
}

TEST(JsonCellCheckTest, Accepted) {
    struct Row {
        std::string text;
        std::string stored;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::string exact = "\"" + std::string(65'534, 'a') + "\"";  // 65,536 bytes
    const std::vector<Row> rows = {
        {bom + "{\"a\":1}", "{\"a\":1}"},
        {"[\"\\ud83d\\ude00\"]", "[\"\\ud83d\\ude00\"]"},
        {"[\"\\\\ud83d\"]", "[\"\\\\ud83d\"]"},  // an escaped backslash followed by u
        {nested(65), nested(65)},
        {"[1]  \n", "[1]  \n"},
        {"{\"a.b\":{\"c\":[1,2]}}", "{\"a.b\":{\"c\":[1,2]}}"},
    };
    for (const auto& row : rows) {
        const auto result = check_json_cell_text(row.text);
        ASSERT_TRUE(result.has_value())
            << row.text.substr(0, 40) << ": " << result.error().display();
        EXPECT_EQ(*result, row.stored);
    }
    // Exactly 64 KiB goes on to the later checks and passes them.
    EXPECT_EQ(check_json_cell_text(exact).value_or(""), exact);
    // The same 65 arrays that pass when empty fail here, because the number inside sits at depth
    // 65.
    EXPECT_FALSE(check_json_cell_text(nested(65, "1")).has_value());
}

}  // namespace
}  // namespace zevadev::model
