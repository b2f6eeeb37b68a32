/*
 * Checks how a table is loaded for the grid and how its pages are then fetched, against real
 * SQLite stores. read_table_for_grid yields the fields, columns, counts, filter and sorts, plus
 * either the view tabs or an error text for them. The filter and sorts it returns go into a
 * GridPageRequest, so the tests can hold the row count against the rows that fetch_grid_page
 * delivers. The later tests repeat the load through local, role-fenced and preview access, and
 * compare operation timings before and after to see how far a load got.
 */
#include "shell/table/table_load.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <shared_mutex>
#include <thread>

#include "cloud_test_store.hpp"
#include "grid_test_store.hpp"
#include "shell/table/grid_page_fetch.hpp"
#include "zevadev/desktop_runtime/command/op_timing.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/regional_settings_store.hpp"

namespace zevadev::app {
namespace {

using testing::cloud_store;
using testing::CloudStore;
using testing::exec_sql;

// EXPECT records a failed creation without stopping the test, so the callers must still check the
// returned pointer for null.
std::unique_ptr<testing::GridTestStore> store_with(std::size_t records) {
    auto made = testing::make_grid_test_store(records);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
}

// The result -1 means that the query failed or gave no row, which keeps it apart from a true count
// of 0. If the statement cannot be prepared, st stays null; SQLite then answers the step with an
// error and ignores the finalize.
std::int64_t count_of(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::int64_t out = -1;
    if (sqlite3_step(st) == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
}

TEST(AutoColumnWidth, ALabelWidensTheDefaultUpTo280) {
    struct Case {
        const char* name;
        std::uint32_t default_width;
        std::string label;
        float width;
    };
    // The label can raise the width above the default, and the limit of 280 applies to that raise
    // alone: 30 characters give 269 from either default, 40 give 280, and a default of 300 is kept
    // as it is.
    const std::vector<Case> cases = {
        {"3 characters keep 160", 160, "Age", 160},
        {"3 characters keep 220", 220, "Age", 220},
        {"30 characters from 160", 160, std::string(30, 'x'), 269},
        {"30 characters from 220", 220, std::string(30, 'x'), 269},
        {"40 characters are capped", 160, std::string(40, 'x'), 280},
        {"characters, not bytes", 160,
         [] {
             std::string s;
             // This letter takes two bytes in UTF-8, so the label is 30 characters in 60 bytes. A
             // count of bytes would reach the cap and give 280 instead of 269.
             for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
             return s;
         }(),
         269},
        {"a default above the cap stays", 300, std::string(40, 'x'), 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(auto_column_width(c.default_width, c.label), c.width);
    }
}

TEST(ViewsToTabs, TheActiveIndexIsThatOfTheActiveViewElseZero) {
    // The default view is v1 at index 0, so asking for v2 shows that the requested id decides, not
    // the default flag.
    const std::vector<ViewTab> views = {{"v1", "Default", true}, {"v2", "Mine", false}};
    EXPECT_EQ(views_to_tabs(views, "v2").active_index, 1u);
    EXPECT_EQ(views_to_tabs(views, "gone").active_index, 0u);
    // With no views the index is still 0, so a caller must check that the tabs are not empty
    // before using it as a subscript.
    EXPECT_EQ(views_to_tabs({}, "v1").active_index, 0u);
    EXPECT_EQ(views_to_tabs(views, "v1").tabs, views);
}

TEST(ReadTableForGrid, LoadsFieldsLayoutTabsAndCounts) {
    // 450 records do not fit in one page of 200, so a count taken from the first page would be
    // noticed.
    auto s = store_with(450);
    ASSERT_TRUE(s);
    auto loaded = read_table_for_grid(s->workspace, *s->access, s->table.id);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->grid.record_count, 450u);
    EXPECT_EQ(loaded->grid.row_count, 450u);
    ASSERT_EQ(loaded->grid.fields.size(), s->table.fields.size());
    ASSERT_EQ(loaded->grid.columns.size(), s->table.fields.size());
    EXPECT_EQ(loaded->grid.columns[0].field_id, s->table.fields[0].id);
    EXPECT_TRUE(loaded->grid.columns[0].visible);
    // views is a variant: tabs when the views could be listed, a string with the error when they
    // could not.
    const auto* tabs = std::get_if<ViewTabs>(&loaded->views);
    ASSERT_NE(tabs, nullptr);
    ASSERT_FALSE(tabs->tabs.empty());
    EXPECT_TRUE(tabs->tabs[tabs->active_index].is_default);
}

TEST(ReadTableForGrid, WritesNothingEvenWhenTheTableHasNoViews) {
    auto s = store_with(3);
    ASSERT_TRUE(s);
    ASSERT_EQ(exec_sql(s->db(), "DELETE FROM local_table_views"), "");
    // SQLite counts the rows inserted, updated or deleted on a connection since it was opened. The
    // number is taken after the DELETE, so an equal number later shows that the load changed no
    // row through this connection.
    const auto changes_before = sqlite3_total_changes(s->db());
    auto loaded = read_table_for_grid(s->workspace, *s->access, s->table.id);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(sqlite3_total_changes(s->db()), changes_before);
    // The load must not put a default view back, although the table has none left.
    EXPECT_EQ(count_of(s->db(), "SELECT count(*) FROM local_table_views"), 0);
    EXPECT_EQ(loaded->grid.row_count, 3u);
}

TEST(ReadTableForGrid, FailuresEndTheLoadWithTheirText) {
    struct Case {
        const char* name;
        std::string arrange;   // SQL run before the load
        std::string table_id;  // empty: the fixture's table
        std::string text;
    };
    // In these cases the load returns an error and no grid. The unreadable filter sits in the view
    // that the grid itself uses, unlike the broken second view in a later test, which leaves the
    // grid readable.
    const std::vector<Case> cases = {
        {"an access refusal fails the load, not only the views",
         "UPDATE workspaces SET instance_id = 'inst_1'", "", "Workspace access is unavailable."},
        {"an unreadable view filter", "UPDATE local_table_views SET filter_json = '{\"root\":5}'",
         "", "invalid table view"},
        {"an empty table id", "", "-", "table cannot be empty"},
        {"a table that does not exist", "", "tbl_gone", "invalid table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = store_with(5);
        ASSERT_TRUE(s);
        if (!c.arrange.empty()) {
            ASSERT_EQ(exec_sql(s->db(), c.arrange), "");
        }
        // An empty table_id in a case already means the fixture's table, so "-" marks the case
        // that passes a truly empty id.
        const std::string table_id = c.table_id == "-"    ? ""
                                     : c.table_id.empty() ? s->table.id
                                                          : c.table_id;
        auto loaded = read_table_for_grid(s->workspace, *s->access, table_id);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), c.text);
    }
}

TEST(ReadTableForGrid, AFilterWithAConditionCountsTheViewRows) {
    auto s = store_with(450);
    ASSERT_TRUE(s);
    const std::string& fid = s->table.fields[0].id;
    struct Case {
        const char* name;
        std::string filter;
        std::uint64_t rows;
    };
    // Groups without conditions must not filter at any depth, while a single condition one level
    // down must. The text includes "Name ", which ties 44 to the start of the number: "Name 44"
    // and "Name 440" match, "Name 144" does not.
    const std::vector<Case> cases = {
        {"nested empty groups count as no filter",
         R"({"root":{"combinator":"and","items":[],"groups":[{"combinator":"or","items":[],"groups":[{"combinator":"and","items":[]}]}]}})",
         450},
        {"a condition in a nested group",
         R"({"root":{"combinator":"and","items":[],"groups":[{"combinator":"and","items":[{"field_id":")" +
             fid + R"(","operator":"contains","value":{"kind":"text","value":"Name 44"}}]}]}})",
         11},  // 44 and 440..449
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(
            exec_sql(s->db(), "UPDATE local_table_views SET filter_json = '" + c.filter + "'"), "");
        auto loaded = read_table_for_grid(s->workspace, *s->access, s->table.id);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->grid.record_count, 450u);
        EXPECT_EQ(loaded->grid.row_count, c.rows);

        // The request takes the filter and sorts that the load returned, so the count and the page
        // answer the same question.
        GridPageRequest request{s->table.id, loaded->grid.fields, loaded->grid.filter,
                                loaded->grid.sorts, 0};
        auto page = fetch_grid_page(s->store(), request);
        ASSERT_TRUE(page.has_value()) << page.error();
        // The unfiltered case has more rows than a page and is cut to kGridPageSize; the filtered
        // one fits and gives its 11 rows.
        EXPECT_EQ(page->size(), std::min<std::size_t>(c.rows, kGridPageSize));
        for (std::size_t i = 0; i < page->size(); ++i) {
            EXPECT_EQ((*page)[i].position, i) << "positions are places in the view";
        }
    }
}

TEST(ReadTableForGrid, ARelativeDateFilterCountsTheRowsOfTheWorkspacesDay) {
    // At any instant one of these zones is on another day than UTC, and each day holds a
    // different number of records, so a count in another zone than the rows' shows at once.
    for (const char* zone : {"Pacific/Kiritimati", "Etc/GMT+12"}) {
        // Kiritimati is 14 hours ahead of UTC and Etc/GMT+12 is 12 hours behind, since the sign in
        // these names is reversed. From 10:00 UTC on, the first is already on the next day; before
        // 12:00 UTC the second is still on the previous one.
        SCOPED_TRACE(zone);
        auto made = testing::make_grid_test_store(
            15, {model::Field{"fld_due", "due", "Due", model::FieldType::date()}});
        ASSERT_TRUE(made.has_value()) << made.error();
        auto& s = *made;
        // The zone is stored before the load, because the meaning of "today" in the filter depends
        // on it.
        model::RegionalOverrides settings;
        settings.time_zone = zone;
        ASSERT_TRUE(storage::write_regional_settings(s->store(), settings));

        // Noon UTC of the days around today: one record two days back, up to five two days on.
        constexpr std::int64_t kDay = 86'400'000;
        // Integer division drops the time of day and leaves midnight UTC; half a day is added
        // below to reach noon.
        const std::int64_t today = model::now_utc_ms().value() / kDay * kDay;
        std::string dates;
        // The offsets -2 to 2 get 1, 2, 3, 4 and 5 records, 15 in total. position runs on across
        // the days, so it goes from 0 to 14 and gives each of the 15 records a date.
        for (int offset = -2, position = 0; offset <= 2; ++offset) {
            for (int n = 0; n < offset + 3; ++n, ++position) {
                dates +=
                    "UPDATE local_record_data SET fields = json_set(fields, '$.\"fld_due\"', " +
                    std::to_string(today + offset * kDay + kDay / 2) +
                    ") WHERE record_id = printf('rec_%07d', " + std::to_string(position) + ");";
            }
        }
        ASSERT_EQ(s->exec_owned(dates), "");
        ASSERT_EQ(exec_sql(s->db(),
                           "UPDATE local_table_views SET filter_json = "
                           "'{\"root\":{\"combinator\":\"and\",\"items\":[{\"field_id\":"
                           "\"fld_due\",\"operator\":\"is\",\"value\":{\"kind\":"
                           "\"relative_date\",\"value\":\"today\"}}]}}'"),
                  "");

        auto loaded = read_table_for_grid(s->workspace, *s->access, s->table.id);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        GridPageRequest request{s->table.id, loaded->grid.fields, loaded->grid.filter,
                                loaded->grid.sorts, 0};
        auto page = fetch_grid_page(s->store(), request);
        ASSERT_TRUE(page.has_value()) << page.error();
        // Without this check, a count and a page that were both 0 would pass the comparison below.
        EXPECT_GT(page->size(), 0u);
        EXPECT_EQ(loaded->grid.row_count, page->size());
        EXPECT_EQ(loaded->grid.record_count, 15u);
    }
}

TEST(FetchGridPage, ReadsAPageByPositionWithItsDisplayTexts) {
    auto s = store_with(450);
    ASSERT_TRUE(s);
    struct Case {
        std::size_t start, size;
    };
    // The third page starts at 400 and holds the 50 records that remain. A start of 600 lies past
    // the end and gives an empty page, not an error.
    for (const Case c : {Case{0, 200}, Case{200, 200}, Case{400, 50}, Case{600, 0}}) {
        SCOPED_TRACE(c.start);
        GridPageRequest request{s->table.id, s->table.fields, {}, {}, c.start};
        auto page = fetch_grid_page(s->store(), request);
        ASSERT_TRUE(page.has_value()) << page.error();
        ASSERT_EQ(page->size(), c.size);
        // front() and back() must not be called on an empty page.
        if (c.size == 0) continue;
        EXPECT_EQ(page->front().position, c.start);
        // The record names carry their number from 0 on, so the page that starts at 200 must begin
        // with "Name 200".
        EXPECT_EQ(page->front().row.display_text(0), "Name " + std::to_string(c.start));
        EXPECT_EQ(page->back().position, c.start + c.size - 1);
        EXPECT_EQ(page->front().row.display_text(99), "") << "a missing field is empty";
    }
}

// The timings add up while the process runs, so the tests compare the number before and after a
// load and do not expect a fixed total. An operation that was never timed counts as 0.
std::size_t local_edit_timings() {
    const auto table = desktop_runtime::op_timing_table();
    const auto it = table.find("local_edit");
    return it == table.end() ? 0 : it->second.size();
}

// Holds a lock for writing on another thread for as long as it lives.
class WriteHolder {
public:
    // The lock is taken on a second thread because a thread that already owns a shared_mutex may
    // not try to lock it again. The constructor returns once that thread reports the lock as held,
    // so a load started afterwards is sure to meet it.
    explicit WriteHolder(std::shared_mutex& mutex) {
        std::promise<void> held;
        auto held_future = held.get_future();
        thread_ = std::thread([&mutex, &held, release = release_.get_future()] {
            std::unique_lock lock(mutex);
            held.set_value();
            release.wait();
        });
        held_future.wait();
    }
    // The release must come before the join; the other way round, the join would wait forever for
    // a thread that is still waiting itself.
    ~WriteHolder() {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::thread thread_;
};

TEST(ReadTableForGrid, EachKindOfStoreAccessReadsTheSameTable) {
    auto cloud = cloud_store(12, "viewer");
    ASSERT_TRUE(cloud.s);
    auto local = store_with(12);
    ASSERT_TRUE(local);
    struct Case {
        const char* name;
        WorkspaceStoreAccess access;
        std::string table_id;
        std::size_t timed;  // role-fenced reads are timed as local edits
    };
    const std::vector<Case> cases = {
        {"local", local_store_access(local->workspace, local->access), local->table.id, 0},
        {"a member who may read", cloud.fenced(), cloud.s->table.id, 1},
        // The preview's store would fail the local checks (it has a cloud instance): it has none.
        {"a preview", PreviewStoreAccess{cloud.s->workspace.writer}, cloud.s->table.id, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again for each case, since the fenced load adds an entry that the next case would
        // otherwise count.
        const auto before = local_edit_timings();
        auto loaded = read_table_for_grid(c.access, c.table_id);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->grid.record_count, 12u);
        EXPECT_EQ(loaded->grid.row_count, 12u);
        const auto* tabs = std::get_if<ViewTabs>(&loaded->views);
        ASSERT_NE(tabs, nullptr);
        ASSERT_FALSE(tabs->tabs.empty());
        EXPECT_EQ(local_edit_timings(), before + c.timed);
        // A label set during the read must be gone afterwards, or later work on this thread would
        // be timed under it.
        EXPECT_FALSE(desktop_runtime::current_op_label().has_value());
    }
}

TEST(ReadTableForGrid, ARefusedAccessCheckOfAnyKindFailsTheLoadWithItsSentence) {
    struct Case {
        const char* name;
        std::string role;
        std::function<void(CloudStore&)> arrange;
        std::string text;
        bool timed;  // the refusal came from the role check, after the store was verified
    };
    using C = CloudStore;
    // The cases marked false are refused before the role check, so they leave no timing. The last
    // two get as far as that check and add one entry, although the load still fails.
    const std::vector<Case> cases = {
        {"the claim lock stays taken", "viewer", nullptr,
         "Cloud device credentials are busy. Try again.", false},
        {"the device credential was released", "viewer", [](C& c) { c.fence->retired = true; },
         "Cloud device credentials are unavailable.", false},
        {"signed out", "viewer", [](C& c) { c.account->fields.subject.reset(); },
         "Sign in required.", false},
        {"signed in again", "viewer", [](C& c) { c.account->fields.account_epoch += 1; },
         "Access changed before this could run. Try again.", false},
        {"the store cannot be verified", "viewer",
         [](C& c) { EXPECT_EQ(exec_sql(c.s->db(), "DROP TABLE sync_workspace_state"), ""); },
         "Workspace store is unavailable.", false},
        {"the store is of another instance", "viewer",
         [](C& c) {
             EXPECT_EQ(exec_sql(c.s->db(), "UPDATE workspaces SET instance_id = 'inst_2'"), "");
         },
         "Workspace access is unavailable.", false},
        {"the access policy is unreadable", "viewer",
         [](C& c) {
             // A lone '[' is not complete JSON, so the policy row exists but cannot be parsed.
             EXPECT_EQ(exec_sql(c.s->db(), "INSERT INTO agent_workspace_policy VALUES ('" +
                                               c.s->store().workspace_id() + "', '[', 0, 'cloud')"),
                       "");
         },
         "Couldn't check your access to this workspace. Try again.", true},
        {"a role that cannot read", "agent", [](C&) {},
         "This workspace role cannot make that change. Ask an admin for edit access.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cloud = cloud_store(3, c.role);
        ASSERT_TRUE(cloud.s);
        // Declared after cloud, so it is destroyed first and lets go of the mutex while the fence
        // still exists. It stays in scope over the load below, which therefore finds the lock
        // taken.
        std::optional<WriteHolder> claiming;
        if (c.arrange) {
            c.arrange(cloud);
        } else {
            // A case without an arrange step is the one that holds the claim lock; the store
            // itself is left as it was made.
            claiming.emplace(cloud.fence->claim_mutex);
        }
        const auto before = local_edit_timings();
        auto loaded = read_table_for_grid(cloud.fenced(), cloud.s->table.id);
        ASSERT_FALSE(loaded.has_value()) << "a refused member sees no rows";
        EXPECT_EQ(loaded.error(), c.text);
        EXPECT_EQ(local_edit_timings(), before + (c.timed ? 1 : 0));
        EXPECT_FALSE(desktop_runtime::current_op_label().has_value());
    }

    // The local check gives the same sentence as the fenced one when the store's instance does not
    // fit.
    auto local = store_with(3);
    ASSERT_TRUE(local);
    ASSERT_EQ(exec_sql(local->db(), "UPDATE workspaces SET instance_id = 'inst_1'"), "");
    auto loaded =
        read_table_for_grid(local_store_access(local->workspace, local->access), local->table.id);
    ASSERT_FALSE(loaded.has_value()) << "local";
    EXPECT_EQ(loaded.error(), "Workspace access is unavailable.");

    // The monostate alternative carries no store, so the load has to stop with an error even
    // though the table id is a real one.
    auto none = read_table_for_grid(WorkspaceStoreAccess{std::monostate{}}, local->table.id);
    ASSERT_FALSE(none.has_value()) << "no workspace";
    EXPECT_EQ(none.error(), "Workspace store is unavailable.");
}

TEST(ReadTableForGrid, AStoreFailureOfTheViewsReadAloneLeavesTheTableShown) {
    auto cloud = cloud_store(4, "viewer");
    ASSERT_TRUE(cloud.s);
    auto local = store_with(4);
    ASSERT_TRUE(local);
    // A second view whose creation time is not a number: listing the views fails, while the
    // grid reads only the default view.
    const auto break_views = [](testing::GridTestStore& s) {
        // The insert itself succeeds, because SQLite stores text in a number column when it cannot
        // convert it. is_default is 0, so the default view that the grid reads stays intact.
        return exec_sql(s.db(),
                        "INSERT INTO local_table_views (id, table_id, name, is_default, "
                        "filter_json, sort_json, created_at_utc_ms, updated_at_utc_ms) VALUES "
                        "('view_broken', '" +
                            s.table.id +
                            "', 'Broken', 0, '{\"root\":{\"combinator\":\"and\",\"items\":[]}}', "
                            "'{\"keys\":[]}', 'yesterday', 0)");
    };
    ASSERT_EQ(break_views(*cloud.s), "");
    ASSERT_EQ(break_views(*local), "");
    struct Case {
        const char* name;
        WorkspaceStoreAccess access;
        std::string table_id;
    };
    const std::vector<Case> cases = {
        {"local", local_store_access(local->workspace, local->access), local->table.id},
        {"role-fenced", cloud.fenced(), cloud.s->table.id},
        {"preview", PreviewStoreAccess{cloud.s->workspace.writer}, cloud.s->table.id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = read_table_for_grid(c.access, c.table_id);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->grid.record_count, 4u);
        // The load as a whole succeeds and the variant holds the error text in place of the tabs.
        const auto* text = std::get_if<std::string>(&loaded->views);
        ASSERT_NE(text, nullptr) << "the views error travels with the grid";
        EXPECT_FALSE(text->empty());
    }
}

TEST(ReadTableForGrid, AnEnclosingOperationNameOutlivesAFencedLoad) {
    auto cloud = cloud_store(3, "editor");
    ASSERT_TRUE(cloud.s);
    // While an outer label is in force, the fenced load is timed under that name: "local_edit"
    // gains nothing and the outer name gets one entry. The label must still be set after the load,
    // so the load may not clear it on its way out.
    desktop_runtime::OpLabelScope outer("t_grid_load_outer");
    const auto before = local_edit_timings();
    ASSERT_TRUE(read_table_for_grid(cloud.fenced(), cloud.s->table.id).has_value());
    EXPECT_EQ(desktop_runtime::current_op_label(), "t_grid_load_outer");
    EXPECT_EQ(local_edit_timings(), before);
    EXPECT_EQ(desktop_runtime::op_timing_table().at("t_grid_load_outer").size(), 1u);
}

}  // namespace
}  // namespace zevadev::app
