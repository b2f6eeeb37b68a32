/*
 * Checks what a single workspace database records about itself: the cloud instance it is bound to,
 * the served workspace it was adopted by, its regional settings and a few marks. Each test gets a
 * new store and mostly calls a function, then reads the result back through another one or
 * straight from the metadata. Binding and adoption change the identity of the store, so the order
 * of calls inside those tests is part of what they check.
 */
#include "zevadev/storage/workspace_row.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "registry_test_util.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;
using storage::testing::sample_scope;

// Runs one or more statements and returns an empty string on success, otherwise the message of
// SQLite. The message belongs to SQLite and must be released with sqlite3_free, which accepts
// null.
std::string run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
    sqlite3_free(message);
    return out;
}

// The folder is declared before the store, so the store is destroyed first, while its database
// file is still in place.
class WorkspaceRow : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SecretBytes key(32);
        store = std::make_unique<StoreHandle>(
            open_workspace_database(
                dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view())
                .value());
    }
    zevadev::testing::TempDir dir;
    std::unique_ptr<StoreHandle> store;
};

TEST_F(WorkspaceRow, InstanceIsBoundOnce) {
    EXPECT_FALSE(workspace_instance_id(*store).value().has_value());
    const std::string id = store->workspace_id();
    // A workspace id other than that of the store is refused, and nothing is bound by it, since
    // inst_1 can still be bound below.
    EXPECT_EQ(bind_workspace_instance(*store, "ws_other", "inst").error().kind(),
              StorageErrorKind::AuthorizationRevoked);
    EXPECT_EQ(bind_workspace_instance(*store, id, "in-st").error().label(), "instance");
    ASSERT_TRUE(bind_workspace_instance(*store, id, "inst_1").has_value());
    EXPECT_EQ(workspace_instance_id(*store).value(), "inst_1");
    // Binding the same instance again succeeds, so a caller may repeat the step; a different
    // instance is refused for good measure of the first binding.
    ASSERT_TRUE(bind_workspace_instance(*store, id, "inst_1").has_value());
    EXPECT_EQ(bind_workspace_instance(*store, id, "inst_2").error().kind(),
              StorageErrorKind::AuthorizationRevoked);
}

TEST_F(WorkspaceRow, EmptyStoreIsAdoptedOnce) {
    auto scope = sample_scope("served-ws", "inst-1");
    // An id of 65 characters is refused, and the store stays empty enough for the adoption that
    // follows.
    EXPECT_EQ(
        adopt_served_workspace(*store, std::string(65, 'w'), "inst-1", scope).error().error.label(),
        "served workspace");
    auto adopted = adopt_served_workspace(*store, "served-ws", "inst-1", scope);
    ASSERT_TRUE(adopted.has_value()) << adopted.error().error.debug();
    // The open handle itself takes on the served id, so later calls through it must use that id
    // and not the earlier one.
    EXPECT_EQ(store->workspace_id(), "served-ws");
    EXPECT_EQ(workspace_instance_id(*store).value(), "inst-1");
    auto mode = read_workspace_data_mode(store->connection()).value();
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(mode->mode, DataMode::local_only);
    auto recorded = read_native_cloud_scope(store->connection());
    ASSERT_TRUE(recorded.has_value()) << recorded.error().debug();
    ASSERT_TRUE(recorded->has_value());
    EXPECT_TRUE(native_cloud_scope_eq(**recorded, scope));
    // The binding of an adopted row follows the short id rule.
    EXPECT_TRUE(bind_workspace_instance(*store, "served-ws", "inst-1").has_value());
    // The same values are refused the second time, unlike a repeated binding. The outcome tells
    // the caller that this attempt adopted nothing.
    auto again = adopt_served_workspace(*store, "served-ws", "inst-1", scope);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().outcome, AdoptionOutcome::NotAdopted);
}

TEST_F(WorkspaceRow, StoreWithContentIsNotAdopted) {
    // One row in any of these tables is enough to refuse adoption: a table, a pull cursor, or a
    // second workspace beside the store's own.
    const char* contents[] = {
        "INSERT INTO local_tables VALUES ('t', 'w', 'T', 1, 1)",
        "INSERT INTO sync_pull_cursors VALUES ('w', 'op', 1)",
        "INSERT INTO workspaces VALUES ('ws_second', 'S', NULL, 1)",
    };
    for (const char* sql : contents) {
        SCOPED_TRACE(sql);
        // The savepoint lets each case add its row to the same store and take it back, so the next
        // case starts without it.
        ASSERT_EQ(run(store->connection(), "SAVEPOINT s; " + std::string(sql)), "");
        auto refused =
            adopt_served_workspace(*store, "served", "inst", sample_scope("served", "inst"));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().error.kind(), StorageErrorKind::StorageFailed);
        // ROLLBACK TO undoes the insert but leaves the savepoint open; RELEASE is needed to end
        // it.
        ASSERT_EQ(run(store->connection(), "ROLLBACK TO s; RELEASE s"), "");
    }
}

TEST_F(WorkspaceRow, RegionalSettingsRoundTrip) {
    auto defaults = read_regional_settings(*store).value();
    EXPECT_EQ(defaults, model::RegionalSettings{});

    model::RegionalOverrides sunday;
    sunday.week_start = model::WeekStart::Sunday;
    ASSERT_TRUE(write_regional_settings(*store, sunday).has_value());
    // Only the value that was set is stored. The others are filled in on reading, which is why the
    // time zone below is still UTC.
    EXPECT_EQ(read_metadata(store->connection(), "regional_settings_v1").value(),
              R"({"week_start":"sunday"})");
    auto read = read_regional_settings(*store).value();
    EXPECT_EQ(read.week_start, model::WeekStart::Sunday);
    EXPECT_EQ(read.time_zone, "UTC");

    model::RegionalOverrides zone;
    zone.time_zone = "  America/Argentina/Buenos_Aires ";
    ASSERT_TRUE(write_regional_settings(*store, zone).has_value());
    EXPECT_EQ(read_regional_settings(*store)->time_zone, "America/Argentina/Buenos_Aires");

    struct Refusal {
        std::optional<std::string> time_zone, currency;
        const char* label;
    };
    // The label tells the reasons apart: a blank time zone is a missing value, while utc, CET and
    // Mars/Olympus are not accepted as ids. A currency in lower case is refused, not converted.
    const Refusal refusals[] = {
        {"utc", {}, "IANA timezone id"},
        {"CET", {}, "IANA timezone id"},
        {"Mars/Olympus", {}, "IANA timezone id"},
        {"   ", {}, "workspace timezone"},
        {{}, "usd", "currency"},
    };
    for (const auto& r : refusals) {
        model::RegionalOverrides s;
        s.time_zone = r.time_zone;
        s.currency = r.currency;
        auto refused = write_regional_settings(*store, s);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().label(), r.label);
    }

    // Writing overrides with nothing set removes the metadata entry instead of storing an empty
    // object.
    ASSERT_TRUE(write_regional_settings(*store, model::RegionalOverrides{}).has_value());
    EXPECT_FALSE(read_metadata(store->connection(), "regional_settings_v1").value().has_value());
}

TEST_F(WorkspaceRow, UnusableStoredSettingsReadAsDefaults) {
    struct Case {
        const char* stored;
        bool defaults;
    };
    // One bad value discards the rest: with the unknown week start, the valid EUR is ignored too
    // and USD is read. A repeated key has the same effect, but an unknown key is skipped and EUR
    // survives.
    const Case cases[] = {
        {"not json", true},
        {R"({"week_start":"friday","currency":"EUR"})", true},
        {R"({"currency":"EUR","currency":"GBP"})", true},
        {R"({"currency":"EUR","extra":1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Writes the text directly, because write_regional_settings would not produce such
        // content.
        ASSERT_TRUE(
            put_metadata(store->connection(), "regional_settings_v1", c.stored).has_value());
        auto read = read_regional_settings(*store).value();
        EXPECT_EQ(read.currency, c.defaults ? "USD" : "EUR");
    }
}

TEST_F(WorkspaceRow, MetadataMarks) {
    EXPECT_FALSE(agent_memory_is_off(*store).value());
    run(store->connection(), "INSERT INTO storage_metadata VALUES ('agent_memory_off', '1')");
    EXPECT_TRUE(agent_memory_is_off(*store).value());
    // The time is stored as decimal text, and a negative one is kept with its sign.
    ASSERT_TRUE(record_native_cloud_claimed_at(*store, -5).has_value());
    EXPECT_EQ(read_metadata(store->connection(), "native_cloud_claimed_at_ms_v1").value(), "-5");
}

}  // namespace
}  // namespace zevadev::storage
