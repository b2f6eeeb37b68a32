/*
 * Removes secrets from provider answers and checks the text of a credential. secret_needles
 * expands each secret into the spellings it may be echoed in, and redact_secrets then walks a JSON
 * value in place and replaces those spellings in texts and member names. The credential cases
 * cover the limits on length and control characters.
 */
#include "zevadev/storage/integration/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::storage {
namespace {

namespace json = platform::json;

json::Value parse(std::string_view text) {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. On bad JSON the test goes on with a default value.
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value{};
}

std::vector<std::string> needles_of(std::vector<std::string> secrets) {
    // The forms are copied into strings because n ends with this function.
    const SecretNeedles n = secret_needles(secrets);
    return {n.needles().begin(), n.needles().end()};
}

TEST(Redaction, NeedleForms) {
    // The forms are the raw text, its JSON escape, the escape with slashes escaped too, and
    // percent-encoding with upper and lower hex digits. Forms that come out equal are kept twice.
    EXPECT_EQ(needles_of({"a/b c"}),
              (std::vector<std::string>{"a/b c", "a/b c", "a\\/b c", "a%2Fb%20c", "a%2fb%20c"}));
    EXPECT_EQ(needles_of({"k\u00e9\"y"}),
              (std::vector<std::string>{"k\u00e9\"y", "k\u00e9\\\"y", "k\u00e9\\\"y", "k%C3%A9%22y",
                                        "k%c3%a9%22y"}));
    // An empty needle would match at every position, so empty secrets give none.
    EXPECT_TRUE(needles_of({"", ""}).empty());
    EXPECT_EQ(percent_encode_unreserved("Az09-._~ !", true), "Az09-._~%20%21");
}

TEST(Redaction, RedactsTextsAndNames) {
    const SecretNeedles needles = secret_needles(std::vector<std::string>{"sk/123", "77"});
    struct Case {
        const char* name;
        const char* answer;
        const char* expected;
    };
    // In the escaped case the parsed text holds a real backslash before the slash. In the merge
    // case both names become "x [REDACTED]": the later value 2 wins but stays at the first place,
    // ahead of "m".
    const std::vector<Case> cases = {
        {"twice in one text", R"({"a":"sk/123 and sk/123"})", R"({"a":"[REDACTED] and [REDACTED]"})"},
        {"slash-escaped echo", R"({"a":"sk\\/123"})", R"({"a":"[REDACTED]"})"},
        {"percent-encoded in a URL", R"(["https://x/?key=sk%2F123&k=sk%2f123"])",
         R"(["https://x/?key=[REDACTED]&k=[REDACTED]"])"},
        {"member name keeps its place", R"({"a":1,"sk/123":"sk/123","b":2})",
         R"({"a":1,"[REDACTED]":"[REDACTED]","b":2})"},
        {"equal names merge at the first place", R"({"x sk/123":1,"m":0,"x 77":2})",
         R"({"x [REDACTED]":2,"m":0})"},
        {"numbers left alone", R"({"n":77,"t":"77"})", R"({"n":77,"t":"[REDACTED]"})"},
        {"nested", R"({"o":[{"k":["sk/123"]}]})", R"({"o":[{"k":["[REDACTED]"]}]})"},
    };
    for (const auto& c : cases) {
        json::Value v = parse(c.answer);
        redact_secrets(v, needles.needles());
        EXPECT_EQ(json::to_compact(v), c.expected) << c.name;
    }
    // A text without a needle keeps its buffer.
    json::Value untouched = json::Value::string("nothing here");
    // Comparing pointers shows more than comparing texts, since a rewritten copy would read the
    // same.
    const char* before = untouched.as_string().data();
    redact_secrets(untouched, needles.needles());
    EXPECT_EQ(untouched.as_string().data(), before);
    EXPECT_EQ(redact_text("abc", {}), "abc");
}

}  // namespace
}  // namespace zevadev::storage

#include "zevadev/storage/integration/credential_check.hpp"

namespace zevadev::storage {
namespace {

TEST(CredentialCheck, Cases) {
    using model::StorageError;
    const StorageError empty = StorageError::empty_value("provider credential");
    const StorageError invalid = StorageError::invalid_value("provider credential");
    struct Case {
        const char* name;
        std::string text;
        std::optional<StorageError> error;
    };
    // Blank text counts as empty even when it is made of tabs and line feeds, which are invalid
    // next to other characters. U+0085 is a control character and is refused, while U+00A0, just
    // past that range, is allowed.
    const std::vector<Case> cases = {
        {"spaces", "   ", empty},
        {"tabs and line feeds", "\t\n\t", empty},
        {"4,096 bytes", std::string(4096, 'k'), std::nullopt},
        {"4,097 bytes", std::string(4097, 'k'), invalid},
        {"trailing line feed", "key\n", invalid},
        {"tab inside", "k\tey", invalid},
        {"spaces kept", "  key  ", std::nullopt},
        {"e acute and no-break space", "k\u00e9\u00a0y", std::nullopt},
        {"next line U+0085", "k\u0085y", invalid},
    };
    for (const auto& c : cases) {
        auto checked = check_provider_credential_text(c.text);
        if (c.error) {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(checked) << c.name;
            // Accepted text comes back unchanged, with its outer spaces.
            EXPECT_EQ(*checked, c.text) << c.name;
        }
    }
}

}  // namespace
}  // namespace zevadev::storage
