#include "shell/table/table_load.hpp"

#include <gtest/gtest.h>

#include "grid_test_store.hpp"
#include "shell/table/grid_page_fetch.hpp"

namespace zevadev::app {
namespace {

using testing::exec_sql;

std::unique_ptr<testing::GridTestStore> store_with(std::size_t records) {
    auto made = testing::make_grid_test_store(records);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
}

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
    const std::vector<Case> cases = {
        {"3 characters keep 160", 160, "Age", 160},
        {"3 characters keep 220", 220, "Age", 220},
        {"30 characters from 160", 160, std::string(30, 'x'), 269},
        {"30 characters from 220", 220, std::string(30, 'x'), 269},
        {"40 characters are capped", 160, std::string(40, 'x'), 280},
        {"characters, not bytes", 160,
         [] {
             std::string s;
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
    const std::vector<ViewTab> views = {{"v1", "Default", true}, {"v2", "Mine", false}};
    EXPECT_EQ(views_to_tabs(views, "v2").active_index, 1u);
    EXPECT_EQ(views_to_tabs(views, "gone").active_index, 0u);
    EXPECT_EQ(views_to_tabs({}, "v1").active_index, 0u);
    EXPECT_EQ(views_to_tabs(views, "v1").tabs, views);
}

TEST(ReadTableForGrid, LoadsFieldsLayoutTabsAndCounts) {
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
    const auto* tabs = std::get_if<ViewTabs>(&loaded->views);
    ASSERT_NE(tabs, nullptr);
    ASSERT_FALSE(tabs->tabs.empty());
    EXPECT_TRUE(tabs->tabs[tabs->active_index].is_default);
}

TEST(ReadTableForGrid, WritesNothingEvenWhenTheTableHasNoViews) {
    auto s = store_with(3);
    ASSERT_TRUE(s);
    ASSERT_EQ(exec_sql(s->db(), "DELETE FROM local_table_views"), "");
    const auto changes_before = sqlite3_total_changes(s->db());
    auto loaded = read_table_for_grid(s->workspace, *s->access, s->table.id);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(sqlite3_total_changes(s->db()), changes_before);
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

        GridPageRequest request{s->table.id, loaded->grid.fields, loaded->grid.filter,
                                loaded->grid.sorts, 0};
        auto page = fetch_grid_page(s->store(), request);
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_EQ(page->size(), std::min<std::size_t>(c.rows, kGridPageSize));
        for (std::size_t i = 0; i < page->size(); ++i) {
            EXPECT_EQ((*page)[i].position, i) << "positions are places in the view";
        }
    }
}

TEST(FetchGridPage, ReadsAPageByPositionWithItsDisplayTexts) {
    auto s = store_with(450);
    ASSERT_TRUE(s);
    struct Case {
        std::size_t start, size;
    };
    for (const Case c : {Case{0, 200}, Case{200, 200}, Case{400, 50}, Case{600, 0}}) {
        SCOPED_TRACE(c.start);
        GridPageRequest request{s->table.id, s->table.fields, {}, {}, c.start};
        auto page = fetch_grid_page(s->store(), request);
        ASSERT_TRUE(page.has_value()) << page.error();
        ASSERT_EQ(page->size(), c.size);
        if (c.size == 0) continue;
        EXPECT_EQ(page->front().position, c.start);
        EXPECT_EQ(page->front().row.display_text(0), "Name " + std::to_string(c.start));
        EXPECT_EQ(page->back().position, c.start + c.size - 1);
        EXPECT_EQ(page->front().row.display_text(99), "") << "a missing field is empty";
    }
}

}  // namespace
}  // namespace zevadev::app
