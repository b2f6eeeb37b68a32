/*
 * Checks generated ids, UTC time text, and the attribution that says who made a change and through
 * what. Attribution is built from an optional actor id and a source, made current for a thread by
 * a scope object, and reduced to a commit source that is written as JSON and read back. The tests
 * also cover the parsers for roles, user ids and device keys, which take outside text and return
 * an error or false when it does not fit.
 */
#include "zevadev/model/ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "zevadev/model/attribution.hpp"

namespace zevadev::model {
namespace {

TEST(IdsTest, PrefixedIdShape) {
    const std::string id = new_prefixed_id("field");
    // Five letters, an underscore and 32 hex digits make 38; "record" is one letter longer, which
    // gives the 39 used in the batch test.
    ASSERT_EQ(id.size(), 38u);
    EXPECT_TRUE(id.starts_with("field_"));
    EXPECT_EQ(id.substr(6).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(id, new_prefixed_id("field"));
}

TEST(IdsTest, SortedBatchOfIds) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2000}}) {
        const auto ids = new_sorted_prefixed_ids("record", count);
        ASSERT_EQ(ids.size(), count);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        // In a sorted list equal ids would be neighbours, so finding no adjacent pair proves the
        // batch has no duplicates.
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        for (const auto& id : ids) {
            ASSERT_EQ(id.size(), 39u) << id;
            ASSERT_TRUE(id.starts_with("record_")) << id;
            ASSERT_EQ(id.substr(7).find_first_not_of("0123456789abcdef"), std::string::npos);
        }
    }
    // Sorting orders the batch without narrowing it: the first hex digits of 2,000 ids spread
    // over all sixteen values.
    const auto ids = new_sorted_prefixed_ids("record", 2000);
    // Index 7 is the first digit after "record_". With 2,000 random ids the chance that one of the
    // sixteen digits never comes first is negligible, so these two checks do not make the test
    // flaky.
    EXPECT_EQ(ids.front()[7], '0');
    EXPECT_EQ(ids.back()[7], 'f');
    EXPECT_NE(ids, new_sorted_prefixed_ids("record", 2000));
}

TEST(IdsTest, IsoText) {
    struct Row {
        std::int64_t ms;
        std::string_view text;
    };
    // Midnight is written as a date alone, whole seconds without a fraction, and other times with
    // three decimals. Times before 1970 must round down: -1 ms belongs to the previous day at
    // 23:59:59.999, not to 1970. The smallest 64-bit value is included because negating it would
    // overflow.
    for (const Row& row : std::vector<Row>{
             {0, "1970-01-01"},
             {1000, "1970-01-01T00:00:01Z"},
             {1001, "1970-01-01T00:00:01.001Z"},
             {-1, "1969-12-31T23:59:59.999Z"},
             {951'782'400'000, "2000-02-29"},
             {1'709'634'600'000, "2024-03-05T10:30:00Z"},
             {-62'198'755'200'000, "-001-01-01"},  // the sign counts toward the width,
             {std::numeric_limits<std::int64_t>::min(), "-292275055-05-16T16:47:04.192Z"},
         }) {
        EXPECT_EQ(format_utc_ms_iso(row.ms), row.text) << row.ms;
    }
}

TEST(IdsTest, ClockIsAfterEpoch) {
    auto now = now_utc_ms();
    ASSERT_TRUE(now.has_value());
    // The bound also catches a wrong unit: a clock read in seconds would give a number about a
    // thousand times too small.
    EXPECT_GT(*now, 1'700'000'000'000);
}

TEST(AttributionTest, ActorIds) {
    EXPECT_EQ(Attribution::make("user_1A", AttributionSource::desktop()).actor_id, "user_1A");
    // Having no id means the local user, which is a different case from an id that was given but
    // cannot be used.
    EXPECT_EQ(Attribution::make(std::nullopt, AttributionSource::desktop()).actor_id, "local");
    // An unusable id is never attributed to the local user.
    for (std::string_view bad :
         {std::string_view("a-b"), std::string_view(""), std::string_view(std::string(129, 'a'))}) {
        EXPECT_EQ(Attribution::make(bad, AttributionSource::mcp()).actor_id, kUnknownActorId);
    }
    // 128 characters is the longest id shown to be kept as it is.
    EXPECT_EQ(Attribution::make(std::string(128, 'a'), AttributionSource::mcp()).actor_id,
              std::string(128, 'a'));
}

TEST(AttributionTest, ScopesNestPerThread) {
    EXPECT_EQ(current_attribution().actor_id, "local");
    EXPECT_EQ(current_attribution().source.kind, AttributionSource::Kind::Local);
    {
        AttributionScope outer(Attribution::make("outer", AttributionSource::api("k")));
        {
            AttributionScope inner(Attribution::make("inner", AttributionSource::mcp()));
            EXPECT_EQ(current_attribution().actor_id, "inner");
            // A new thread does not inherit the scope of the thread that started it, so it sees
            // the default even while inner is active. Work handed to another thread needs a scope
            // of its own there.
            std::thread([] { EXPECT_EQ(current_attribution().actor_id, "local"); }).join();
        }
        // Leaving the inner block restores the previous attribution, source included, rather than
        // resetting to the default.
        EXPECT_EQ(current_attribution().actor_id, "outer");
        EXPECT_EQ(current_attribution().source.text, "k");
    }
    EXPECT_EQ(current_attribution().actor_id, "local");
}

TEST(AttributionTest, CommitSources) {
    struct Row {
        AttributionSource source;
        std::string_view json;
    };
    // The mapping loses detail: desktop, auto-run and local sources all become "desktop". For an
    // agent, an unknown provider or a malformed session id such as "s-1" is left out and the rest
    // is still written, so a commit is not refused because of them.
    for (const Row& row : std::vector<Row>{
             {AttributionSource::desktop(), "\"desktop\""},
             {AttributionSource::auto_run("x"), "\"desktop\""},
             {AttributionSource::local(), "\"desktop\""},
             {AttributionSource::api(), "\"api\""},
             {AttributionSource::mcp(), "\"mcp\""},
             {AttributionSource::cloud_worker(), "\"cloud_worker\""},
             {AttributionSource::agent("codex", "s_1"),
              "{\"agent\":{\"provider\":\"codex\",\"session_id\":\"s_1\"}}"},
             {AttributionSource::agent("other", "s-1"), "{\"agent\":{}}"},
             {AttributionSource::agent(std::nullopt, "s1"), "{\"agent\":{\"session_id\":\"s1\"}}"},
         }) {
        EXPECT_EQ(commit_source_json_text(commit_source_of(row.source)), row.json);
    }
}

TEST(AttributionTest, RolesUserIdsDeviceKeys) {
    EXPECT_EQ(parse_workspace_role("analyst"), WorkspaceRole::Analyst);
    // Roles must match exactly, with no trimming and no case folding, unlike user ids, which have
    // surrounding blanks removed.
    for (std::string_view bad : {"Owner", "owner ", ""}) {
        EXPECT_EQ(parse_workspace_role(bad).error(), StorageError::invalid_value("workspace role"));
    }
    EXPECT_EQ(validate_user_id("user_"), "user_");
    EXPECT_EQ(validate_user_id("  user_ab1 \t"), "user_ab1");
    for (std::string_view bad : {"User_a", "user-a", "usr_a"}) {
        EXPECT_EQ(validate_user_id(bad).error(), StorageError::invalid_value("user id")) << bad;
    }
    // The limit counts the prefix: 5 + 124 = 129 characters is refused, 5 + 123 = 128 is accepted.
    EXPECT_FALSE(validate_user_id("user_" + std::string(124, 'a')).has_value());
    EXPECT_TRUE(validate_user_id("user_" + std::string(123, 'a')).has_value());

    const std::string good =
        std::string(kDeviceApiKeyPrefix) + "0123456789abcdef" + std::string(32, '0');
    EXPECT_TRUE(is_device_api_key(good));
    EXPECT_FALSE(is_device_api_key(std::string(kDeviceApiKeyPrefix) + std::string(48, '0')));
    std::string upper = good;
    // Offset 10 after the prefix holds the "a" of "0123456789abcdef", so only the letter's case
    // changes and uppercase hex alone causes the refusal.
    upper[kDeviceApiKeyPrefix.size() + 10] = 'A';
    EXPECT_FALSE(is_device_api_key(upper));
    EXPECT_FALSE(is_device_api_key(good.substr(1)));
}

}  // namespace
}  // namespace zevadev::model

namespace zevadev::model {
namespace {

TEST(AttributionTest, CommitSourceReading) {
    namespace json = platform::json;
    auto read = [](std::string_view text) {
        return json::read_text(text,
                               [](const json::Reader& r) { return commit_source_from_json(r); });
    };
    EXPECT_EQ(read("\"mcp\"")->kind, CommitSource::Kind::Mcp);
    const auto agent = read("{\"agent\":{\"provider\":\"grok\",\"session_id\":\"s1\"}}");
    ASSERT_TRUE(agent.has_value()) << agent.error().text();
    EXPECT_EQ(agent->provider, AgentProviderKind::Grok);
    EXPECT_EQ(agent->session_id, "s1");
    EXPECT_EQ(read("{\"agent\":{}}")->kind, CommitSource::Kind::Agent);
    // "local" exists as an attribution source but not as a commit source, as it is written out as
    // "desktop".
    const auto unknown = read("\"local\"");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message,
              "unknown variant `local`, expected one of `desktop`, `cloud_worker`, `api`, `mcp`, "
              "`agent`");
    // Reading is stricter than writing: an unknown provider is an error here, while the writer
    // drops it. "agent" must be an object key and cannot stand as a bare string, and "api" must be
    // a bare string.
    for (std::string_view bad :
         {"1", "[]", "\"agent\"", "{\"api\":1}", "{\"agent\":{\"provider\":\"x\"}}"}) {
        EXPECT_FALSE(read(bad).has_value()) << bad;
    }
    // What the writer produces must read back equal, both for a plain source and for an agent with
    // its two fields filled.
    for (const auto& source :
         {CommitSource{CommitSource::Kind::Api, {}, {}},
          CommitSource{CommitSource::Kind::Agent, AgentProviderKind::Codex, "s_2"}}) {
        EXPECT_EQ(read(commit_source_json_text(source)), source);
    }
}

}  // namespace
}  // namespace zevadev::model
