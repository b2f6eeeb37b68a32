/*
 * Runs cell_link_target over a table of cell texts, each read under one link kind, and compares
 * the target, where nullopt means the cell is no link.
 */
#include "shell/table/cell_links.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

TEST(CellLinks, TargetsByLinkKind) {
    struct Case {
        const char* name;
        LinkKind kind;
        std::string text;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {"an https address", LinkKind::web, "  https://example.com/a ", "https://example.com/a"},
        {"www. is read as https", LinkKind::web, "WWW.example.com", "https://www.example.com/"},
        {"another scheme is no link", LinkKind::web, "ftp://example.com", std::nullopt},
        {"plain words are no link", LinkKind::web, "hello world", std::nullopt},
        {"empty text", LinkKind::web, "   ", std::nullopt},
        {"too long", LinkKind::web, "https://example.com/" + std::string(2048, 'a'), std::nullopt},
        {"a URL field without a scheme", LinkKind::url_field, "example.com/x",
         "https://example.com/x"},
        {"a URL field with another scheme", LinkKind::url_field, "ftp://example.com", std::nullopt},
        {"an e-mail field", LinkKind::email, " ana@example.com ", "mailto:ana@example.com"},
        {"not an address", LinkKind::email, "ana at example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cell_link_target(c.kind, c.text), c.target);
    }
}

}  // namespace
}  // namespace zevadev::app
