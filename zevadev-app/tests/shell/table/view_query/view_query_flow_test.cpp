// Applying a filter on the real store through the shell: the rows and counts it shows, the
// query kept for the next start, a late answer for a table left behind, a refused save that
// puts the controls back, and a workspace still opening.
#include <gtest/gtest.h>

#include "../grid_test_store.hpp"
#include "../table_flow_fixture.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/view_query/view_query_apply.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::app {
namespace {

using Op = query::FilterOperator;

class ViewQueryFlowTest : public TableFlowTest {
protected:
    // Puts these rows in the filter panel and applies them with the text inputs' texts.
    void apply_rows(std::vector<FilterRow> rows, std::vector<std::string> texts) {
        change([&](Shell& s) {
            s.grid->update(
                [&](GridView& g, ui::EntityContext&) { g.column_state().filter_rows = rows; });
            apply_filter_inputs(s, h_->app(), FilterEditorTexts{texts, {}, {}});
        });
    }
    std::pair<std::uint64_t, std::uint64_t> counts() {
        return shell_.read([](const Shell& s) {
            return std::pair{s.view_row_count.value_or(99), s.table_row_count.value_or(99)};
        });
    }
    std::optional<std::string> banner() {
        return shell_.read([](const Shell& s) { return s.table_error; });
    }
    TableToolsState tools() {
        return shell_.read([](const Shell& s) {
            return s.grid->read([](const GridView& g) { return g.view_state(); });
        });
    }
    std::uint64_t grid_rows() {
        return shell_.read([](const Shell& s) {
            return s.grid->read([](const GridView& g) { return g.row_count(); });
        });
    }
};

TEST_F(ViewQueryFlowTest, AFilterShowsItsRowsAndCountsAndIsKeptForTheNextStart) {
    make_leads({"Acme", "Beta", "acme two"});
    open();
    ASSERT_EQ(counts(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));

    // Incomplete: a blank value is not applied and nothing is saved.
    apply_rows({FilterRow{std::nullopt, "", std::nullopt, 0, Op::Contains}}, {" "});
    EXPECT_TRUE(query::filter_group_is_empty(tools().filter.root));

    apply_rows({FilterRow{std::nullopt, "", std::nullopt, 0, Op::Contains}}, {"acme"});
    EXPECT_EQ(counts(), (std::pair<std::uint64_t, std::uint64_t>{2, 3}));
    EXPECT_EQ(grid_rows(), 2u);
    EXPECT_EQ(banner(), std::nullopt);
    ASSERT_EQ(tools().filter.root.conditions.size(), 1u);

    open();  // a restart reads the view's query from the store
    EXPECT_EQ(counts(), (std::pair<std::uint64_t, std::uint64_t>{2, 3}));
    const auto kept = tools();
    ASSERT_EQ(kept.filter_rows.size(), 1u);
    EXPECT_EQ(kept.filter_rows[0].value_text, "acme");
    EXPECT_EQ(kept.applied_rows, kept.filter_rows);

    // Removing the row shows every row again.
    apply_rows({}, {});
    EXPECT_EQ(counts(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
}

TEST_F(ViewQueryFlowTest, AnAnswerForATableLeftBehindIsDroppedButItsSaveStands) {
    make_leads({"Acme", "Beta"});
    make_tables({"Deals"});
    open();
    change([&](Shell& s) { s.select_table(0, h_->app()); });
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        s.grid->update([&](GridView& g, ui::EntityContext&) {
            g.column_state().filter_rows = {
                FilterRow{std::nullopt, "Beta", std::nullopt, 0, Op::Is}};
        });
        apply_filter_inputs(s, h_->app(), {});
        s.select_table(1, h_->app());  // before the answer comes
        cx.notify();
    });
    settle();
    EXPECT_EQ(counts(), (std::pair<std::uint64_t, std::uint64_t>{0, 0})) << "Deals' counts";
    EXPECT_TRUE(query::filter_group_is_empty(tools().filter.root));
    change([&](Shell& s) { s.select_table(0, h_->app()); });
    settle();
    EXPECT_EQ(counts(), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
}

TEST_F(ViewQueryFlowTest, ARefusedSaveShowsItsTextAndPutsTheControlsBack) {
    make_leads({"Acme"});
    open();
    // A second field, then removed behind the grid's back: the grid still offers it.
    auto access = shell_.read([](const Shell& s) { return shell_store_access(s); });
    auto added =
        run_field_change(access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
            return storage::insert_column(store, table_id_, grid_fields()[0].id, true,
                                          std::string("City"), model::FieldType::text());
        });
    ASSERT_TRUE(added.has_value()) << added.error();
    open();
    const auto fields = grid_fields();
    ASSERT_EQ(fields.size(), 2u);
    access = shell_.read([](const Shell& s) { return shell_store_access(s); });
    ASSERT_TRUE(
        run_field_change(access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
            return storage::delete_column(store, table_id_, fields[1].id);
        }).has_value());

    apply_rows({FilterRow{std::nullopt, "", std::nullopt, 1, Op::Contains}}, {"Paris"});
    EXPECT_EQ(banner(), std::optional<std::string>("invalid filter field"));
    const auto back = tools();
    EXPECT_TRUE(back.filter_rows.empty()) << "the controls show the query still applied";
    EXPECT_TRUE(back.applied_rows.empty());
    EXPECT_EQ(counts(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));

    // The next good apply clears the banner.
    apply_rows({FilterRow{std::nullopt, "", std::nullopt, 0, Op::Contains}}, {"Ac"});
    EXPECT_EQ(banner(), std::nullopt);
    EXPECT_EQ(counts(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
}

TEST(SaveViewQueryJob, AWorkspaceStillOpeningIsRefusedWhereALocalOneSavesAndCounts) {
    auto made = testing::make_grid_test_store(2);
    ASSERT_TRUE(made.has_value()) << made.error();
    auto& s = **made;
    ViewQuery query;
    query.filter.root.conditions = {{s.table.fields.front().id, Op::IsNotEmpty, {}, std::nullopt}};
    const auto update = save_view_query_job(PreviewStoreAccess{s.workspace.writer}, s.table.id,
                                            query, s.table.fields);
    ASSERT_FALSE(update.outcome.has_value());
    EXPECT_EQ(update.outcome.error(),
              "This workspace is still opening. Changes are available once it has opened.");
    EXPECT_EQ(update.table_id, s.table.id);

    // The same job on the local access saves and counts.
    const auto saved = save_view_query_job(local_store_access(s.workspace, s.access), s.table.id,
                                           query, s.table.fields);
    ASSERT_TRUE(saved.outcome.has_value()) << saved.outcome.error();
    EXPECT_EQ(saved.outcome->total, 2u);
}

}  // namespace
}  // namespace zevadev::app
