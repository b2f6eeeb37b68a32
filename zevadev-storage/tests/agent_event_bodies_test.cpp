/*
 * Tests that bodies of old chat events are compressed in place and still read back as the same
 * text. The fixture opens a workspace database in a temporary folder, chat() fills it with threads
 * of a chosen age, and compress() runs one pass with a cutoff of 30 days before the time taken in
 * SetUp. blob_events() then shows which rows changed, since a compressed body is stored as a blob
 * and an untouched one as text. The last test reaches the same work through run_upkeep_tick.
 */
#include "zevadev/storage/agent_event_bodies.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "native_copy_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/maintenance_sweeps.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

using testing::exec_sql;

// One day in milliseconds, 24 * 60 * 60 * 1000, the unit of the timestamp columns.
constexpr std::int64_t kDay = 86'400'000;

std::vector<std::string> column(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        // SQL NULL becomes "<null>" so that a failed comparison shows it apart from empty text; a
        // std::string cannot be built from a null pointer.
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    sqlite3_finalize(stmt);
    return out;
}

class ChatCompression : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SecretBytes key(32);
        store = open_workspace_database(dir.path() / "projects" / "w.sqlite3", key.view()).value();
        db = store->connection();
        now = model::now_utc_ms().value();
        // The check looks into open_chats each time it is called, so a test can mark a chat as
        // open after SetUp has run.
        open_check = [this](const StoreHandle&, std::string_view chat) {
            return std::expected<bool, model::StorageError>(open_chats.count(std::string(chat)) >
                                                            0);
        };
    }
    // A chat last updated `age` ago with `events` text bodies of `bytes` bytes, all that old.
    void chat(const std::string& id, std::int64_t age, int events, int bytes,
              const std::string& body = "") {
        const std::string at = std::to_string(now - age);
        ASSERT_EQ(exec_sql(db,
                           "INSERT INTO agent_threads (id, workspace_id, provider_kind, title, "
                           "status, config_json, created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                               id + "', 'w', 'codex', 't', 'stopped', '{}', 0, " + at + ")"),
                  "");
        // Builds a repetitive text of the exact length that differs per event. For 2000 bytes and
        // i = 7, hex gives 4000 zeros, each becomes "ab 7", and substr cuts the result to 2000
        // characters. A non-empty body is pasted in as an SQL expression, so literal text needs
        // its own quotes.
        const std::string text = body.empty()
                                     ? "substr(replace(hex(zeroblob(" + std::to_string(bytes) +
                                           ")), '0', 'ab ' || i), 1, " + std::to_string(bytes) + ")"
                                     : body;
        // The recursive query counts i from 0 to events - 1, so 205 events of chat "old" get the
        // ids old-0 to old-204, with seq equal to i.
        ASSERT_EQ(
            exec_sql(db,
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                     "WHERE i + 1 < " +
                         std::to_string(events) +
                         ") INSERT INTO agent_events (id, thread_id, seq, kind, "
                         "content_json, created_at_utc_ms) SELECT '" +
                         id + "-' || i, '" + id + "', i, 'text', " + text + ", " + at + " FROM n"),
            "");
    }
    std::vector<std::string> blob_events(const std::string& chat_id) {
        return column(db, "SELECT id FROM agent_events WHERE thread_id = '" + chat_id +
                              "' AND typeof(content_json) = 'blob' ORDER BY seq");
    }
    // A generous time budget: the per-call limits under test are the chat and byte counts.
    std::size_t compress() {
        return compress_old_chat_bodies(*store, now - 30 * kDay, open_check, std::chrono::minutes(5));
    }

    zevadev::testing::TempDir dir;
    std::optional<StoreHandle> store;
    sqlite3* db = nullptr;
    std::int64_t now = 0;
    std::set<std::string> open_chats;
    OpenAgentEventsCheck open_check;
};

TEST(AgentEventBodies, FramesRoundTripAndRefuseGarbage) {
    const std::string text(5000, 'x');
    auto frame = compress_agent_event_body(text);
    ASSERT_TRUE(frame.has_value());
    EXPECT_LT(frame->size(), text.size());
    // The second argument says whether the content is a compressed frame. Plain text passes
    // through unchanged, and bytes that are no frame give an error.
    EXPECT_EQ(decode_agent_event_content(*frame, true).value(), text);
    EXPECT_EQ(decode_agent_event_content("plain", false).value(), "plain");
    EXPECT_FALSE(decode_agent_event_content("not a frame", true).has_value());
    // Bytes that do not compress make a frame past 65,536 bytes, which is never stored.
    std::string noise(70'000, '\0');
    // A fixed seed gives the same noise on every run. The state wraps at 32 bits, and the top byte
    // is taken because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 12345;
    for (auto& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    EXPECT_FALSE(compress_agent_event_body(noise).has_value());
}

TEST_F(ChatCompression, OldBodiesAreCompressedExceptTheNewest200) {
    // 205 events are five more than the 200 that stay as text, so exactly the events with seq 0 to
    // 4 must become blobs.
    chat("old", 40 * kDay, 205, 2000);
    std::vector<std::string> before = column(db,
                                             "SELECT content_json FROM agent_events WHERE "
                                             "thread_id = 'old' ORDER BY seq");
    // The result counts chats, not bodies: five bodies change here, but in one chat.
    EXPECT_EQ(compress(), 1u);
    EXPECT_EQ(blob_events("old"),
              (std::vector<std::string>{"old-0", "old-1", "old-2", "old-3", "old-4"}));
    // Reads every event, compressed or not, through the same function, so callers need not know
    // how a body is stored.
    for (int i = 0; i < 205; ++i) {
        EXPECT_EQ(read_agent_event_content(db, "old-" + std::to_string(i), "old").value(),
                  before[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(compress(), 0u) << "nothing left to compress";
}

TEST_F(ChatCompression, RecentOpenTrashedOrSmallChatsAreLeftAlone) {
    // 29 days lies just inside the 30-day cutoff. The other chats are old enough, and each is held
    // back by one different condition.
    chat("recent", 29 * kDay, 205, 2000);
    chat("fresh_event", 40 * kDay, 205, 2000);
    // One new event keeps the whole chat as text, even though the thread row itself was last
    // updated 40 days ago.
    ASSERT_EQ(exec_sql(db, "UPDATE agent_events SET created_at_utc_ms = " + std::to_string(now) +
                               " WHERE id = 'fresh_event-204'"),
              "");
    chat("open", 40 * kDay, 205, 2000);
    open_chats.insert("open");
    chat("trashed", 40 * kDay, 205, 2000);
    ASSERT_EQ(exec_sql(db, "INSERT INTO agent_thread_trash VALUES ('trashed', 1)"), "");
    // Same age and event count as the chat compressed in the test above; only the body size is
    // lower, 1000 bytes instead of 2000.
    chat("small", 40 * kDay, 205, 1000);
    EXPECT_EQ(compress(), 0u);
    for (const char* id : {"recent", "fresh_event", "open", "trashed", "small"}) {
        EXPECT_TRUE(blob_events(id).empty()) << id;
    }
    EXPECT_EQ(compress_old_chat_bodies(*store, now - 30 * kDay, {}), 0u)
        << "without the open-events check nothing is compressed";
}

TEST_F(ChatCompression, AtMostFourChatsPerCallOldestFirst) {
    // The ages fall from 46 days for c0 to 41 for c5, so c0 is the oldest. With 201 events, each
    // chat has exactly one body beyond the newest 200.
    for (int i = 0; i < 6; ++i) chat("c" + std::to_string(i), (40 + 6 - i) * kDay, 201, 2000);
    EXPECT_EQ(compress(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(blob_events("c" + std::to_string(i)).size(), 1u) << i;
    EXPECT_TRUE(blob_events("c4").empty());
    // The second call takes up the two chats that the first one left.
    EXPECT_EQ(compress(), 2u);
    EXPECT_EQ(blob_events("c5").size(), 1u);
}

TEST_F(ChatCompression, TheUpkeepTickCompressesWithTheAgentStoresCheck) {
    chat("old", 40 * kDay, 201, 2000);
    // The guarded store now owns the connection, so the result is read through its writer and the
    // fixture's emptied optional is reset.
    auto guarded = std::make_shared<GuardedStore>(std::move(*store));
    store.reset();
    UpkeepServices services;
    services.has_open_agent_events = open_check;
    run_upkeep_tick(guarded, std::nullopt, dir.path(), services);
    EXPECT_EQ(column(guarded->writer.connection(),
                     "SELECT typeof(content_json) FROM agent_events WHERE id = 'old-0'"),
              (std::vector<std::string>{"blob"}));
}

}  // namespace
}  // namespace zevadev::storage
