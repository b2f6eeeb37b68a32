/*
 * Drives the Explorer and the reads behind it at three levels. The plain tests set
 * load_generation, hand apply_outcome a page or an error for that generation, then check the
 * public fields that selection, paging, result lookups and counts share. The view tests put an
 * entity in a TestHarness window and must draw before they look for elements. The fixture tests
 * send real requests through read_explorer_page, read_cell_result and read_block_chart against a
 * local store, and the last test sends two of them through a cloud workspace's role fence.
 */
#include "shell/surfaces/interfaces/explorer.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "../../edit/edit_test_store.hpp"
#include "../../table/cloud_test_store.hpp"
#include "shell/edit/cell_inspector.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/desktop_runtime/command/op_timing.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

ExplorerRow row(std::string id, std::vector<std::string> cells) {
    return {std::move(id), std::move(cells), {}, {}};
}

// The one id fills both leading members, so it is copied and only the label is moved.
model::Field field(std::string id, std::string label) {
    return {id, id, std::move(label), model::FieldType::text()};
}

// Builds a page with three fixed columns, whatever the rows hold. A row may have fewer cells than
// there are columns, which several tests rely on.
ExplorerPage page(std::vector<ExplorerRow> rows, std::uint64_t offset = 0) {
    ExplorerPage p;
    p.columns = {field("f1", "Name"), field("f2", "Note"), field("f3", "City")};
    p.rows = std::move(rows);
    // Both counts are 3 even for a page of one row or none. They have to start above zero for the
    // failed-load test to see matched_count drop to 0.
    p.matched_count = p.total_count = 3;
    p.offset = offset;
    // Only the next cursor is set, which gives a failed load something to clear.
    p.next_cursor = "n";
    return p;
}

TEST(Explorer, OnlyTheNewestLoadIsApplied) {
    Explorer e("tbl", {}, {});
    // Two loads under way; the second one's answer arrives first.
    e.load_generation = 2;
    // The answer's generation equals load_generation, so it is taken. The late answer for
    // generation 1 gets false and leaves r2 in the list.
    EXPECT_TRUE(e.apply_outcome(2, page({row("r2", {"B"})})));
    EXPECT_FALSE(e.apply_outcome(1, page({row("r1", {"A"})})));
    ASSERT_EQ(e.rows.size(), 1u);
    EXPECT_EQ(e.rows[0].id, "r2");
    EXPECT_EQ(e.page_request, (PageRequest{PageRequest::Kind::At, {}, 0}));
    // Nothing was selected before, so the applied page selects its first row.
    EXPECT_EQ(e.selected_id, "r2");
}

// The rail's filter form takes the page's fields once; its applied group becomes the explorer's
// filter, and a later page of the same fields leaves the form's rows as they are.
TEST(Explorer, RailFilterFormNarrowsTheRecords) {
    auto e = ui::make_entity<Explorer>(std::string("tbl"), std::vector<ExplorerChartEntry>{},
                                       query::FilterSpec{});
    // Attached before the first page arrives, so that the page's three columns reach the form as
    // its field_ids.
    attach_explorer_forms(e);
    e.update([](Explorer& x, ui::EntityContext&) {
        x.load_generation = 1;
        ASSERT_TRUE(x.apply_outcome(1, page({row("r1", {"Ada"})})));
    });
    // The form's handle is copied out, so the steps below can update the form without being inside
    // a read of the explorer.
    auto form = e.read([](const Explorer& x) { return *x.filter_form; });
    EXPECT_EQ(form.read([](const FilterForm& f) { return f.id; }), "rail-filter");
    EXPECT_EQ(form.read([](const FilterForm& f) { return f.field_ids; }),
              (std::vector<std::string>{"f1", "f2", "f3"}));
    form.update([](FilterForm& f, ui::EntityContext& cx) {
        f.value_inputs.at(0).update(
            [](ui::TextInput& t, ui::EntityContext& tc) { t.set_text("Ada", true, tc); });
        // apply_filter_form hands back the group made from the form's rows. The explorer learns of
        // it through the FilterFormChanged event, which the test emits itself.
        auto group = apply_filter_form(f);
        ASSERT_TRUE(group);
        cx.emit_event(FilterFormChanged{*group});
    });
    const auto filter = e.read([](const Explorer& x) { return x.filter; });
    ASSERT_EQ(filter.root.conditions.size(), 1u);
    // Only the value was typed. The field and the operator are the row's starting choices: the
    // first field, f1, and Contains.
    EXPECT_EQ(filter.root.conditions[0].field_id, "f1");
    EXPECT_EQ(filter.root.conditions[0].op, query::FilterOperator::Contains);

    e.update([](Explorer& x, ui::EntityContext&) {
        x.load_generation = 2;
        ASSERT_TRUE(x.apply_outcome(2, page({row("r1", {"Ada"})})));
    });
    EXPECT_EQ(form.read([](const FilterForm& f) { return f.edit_state.applied_rows.size(); }), 1u);
}

TEST(Explorer, FailedLoadEmptiesTheListAndKeepsTheSelection) {
    Explorer e("tbl", {}, {});
    e.load_generation = 1;
    // Offset 10 and two rows give the failure below something to reset: the offset must go from 10
    // to 0 and the list from two rows to none.
    ASSERT_TRUE(e.apply_outcome(1, page({row("a", {"x"}), row("b", {"y"})}, 10)));
    e.select_row("b");
    e.shown_result_field = "f1";
    e.load_generation = 2;
    // True means that the outcome belonged to the current load, not that the load succeeded. An
    // error with the current generation is applied just like a page.
    ASSERT_TRUE(e.apply_outcome(2, std::unexpected(std::string("This table took too long. Add a filter."))));
    EXPECT_TRUE(e.rows.empty());
    EXPECT_EQ(e.matched_count, 0u);
    EXPECT_EQ(e.offset, 0u);
    EXPECT_FALSE(e.next_cursor);
    EXPECT_EQ(e.error, "This table took too long. Add a filter.");
    // The id now names a row that is not in the list, so selected_id can outlast its row until the
    // next page is applied.
    EXPECT_EQ(e.selected_id, "b");
    EXPECT_EQ(e.shown_result_field, "f1");
    EXPECT_EQ(e.fields.size(), 3u) << "the columns stay until the next page";

    // A page without the selected record selects its first row; an empty page none.
    e.load_generation = 3;
    ASSERT_TRUE(e.apply_outcome(3, page({row("c", {"z"})})));
    // The page holds only c, so the kept selection b is not found and the first row takes over.
    EXPECT_EQ(e.selected_id, "c");
    e.load_generation = 4;
    ASSERT_TRUE(e.apply_outcome(4, page({})));
    EXPECT_FALSE(e.selected_id);
}

TEST(Explorer, SelectionMoves) {
    struct Case {
        std::optional<std::string> selected;
        int step;
        std::optional<std::string> after;
    };
    // Moves stop at both ends instead of wrapping: a with step -1 stays a, and c with step 1 stays
    // c. An id that is not in the list counts as index 0, so "gone" with step 1 lands on index 1,
    // which is b.
    const std::vector<Case> cases = {
        {std::nullopt, 1, "b"},  // none selected counts as the first row
        {"a", -1, "a"},
        {"c", 1, "c"},
        {"gone", 1, "b"},
        {"b", -1, "a"},
    };
    for (const auto& c : cases) {
        Explorer e("tbl", {}, {});
        // The rows are set directly instead of through apply_outcome, which would replace a
        // missing selection before the move could be tested.
        e.rows = {row("a", {}), row("b", {}), row("c", {})};
        e.selected_id = c.selected;
        // The result is true even when the selection stays put at an end. It is false for the
        // empty list below, where there is nothing to select.
        EXPECT_TRUE(e.move_selection(c.step));
        EXPECT_EQ(e.selected_id, c.after) << c.selected.value_or("none") << " " << c.step;
    }
    Explorer empty("tbl", {}, {});
    EXPECT_FALSE(empty.move_selection(1));
    EXPECT_FALSE(empty.selected_row());
}

TEST(Explorer, OffsetPagingOfATableSource) {
    struct Case {
        std::uint64_t offset;
        bool forward;
        std::uint64_t after;
    };
    // The page size is 25. Going back from 10 stops at 0, since 10 - 25 would wrap in unsigned
    // arithmetic. Going forward from the maximum less 3 stops at the maximum, since adding 25
    // would wrap round to 21.
    const std::vector<Case> cases = {{0, true, 25}, {10, false, 0}, {50, false, 25},
                                     {std::numeric_limits<std::uint64_t>::max() - 3, true,
                                      std::numeric_limits<std::uint64_t>::max()}};
    for (const auto& c : cases) {
        Explorer e("tbl", {}, {});
        // Having a block_source is what makes move_page count in offsets. The last member, 25, is
        // the step the cases expect.
        e.block_source = query::TableBlockSource{"tbl", {}, {}, {}, {}, 25};
        e.offset = c.offset;
        // Both cursors are set so that neither direction is held back. The new offset does not
        // depend on their text.
        e.prev_cursor = "p";
        e.next_cursor = "n";
        e.move_page(c.forward, {});
        EXPECT_EQ(e.offset, c.after) << c.offset;
    }
    // Without a cursor in that direction nothing moves; cursor paging asks for the neighbour.
    Explorer e("tbl", {}, {});
    e.move_page(true, {});
    EXPECT_EQ(e.page_request, PageRequest{});
    e.next_cursor = "n7";
    e.move_page(true, {});
    // Without a block_source the request carries the cursor itself, with Kind::After and offset 0,
    // in place of a computed offset.
    EXPECT_EQ(e.page_request, (PageRequest{PageRequest::Kind::After, "n7", 0}));
}

TEST(Explorer, CellsLabelsCopyAndCounts) {
    Explorer e("tbl", {}, {});
    e.load_generation = 1;
    ASSERT_TRUE(e.apply_outcome(1, page({row("rec_1", {"a", "", "c"}), row("rec_2", {" - "}),
                                         row("rec_3", {"  Bob "})})));
    // Only the selected record is copied, here the first row, with tabs between its cells. The
    // empty middle cell keeps its place, hence two tabs in a row.
    EXPECT_EQ(e.copy_all_text(), "a\t\tc");
    EXPECT_EQ(e.record_label(e.rows[0]), "a");
    // A first cell that holds just a dash between spaces gives no usable label, so the record's id
    // is shown. The next row shows that a real label is trimmed.
    EXPECT_EQ(e.record_label(e.rows[1]), "rec_2");
    EXPECT_EQ(e.record_label(e.rows[2]), "Bob");
    // f3 is the third column and rec_2 has a single cell. The lookup must check the row's length
    // as well as the column, and an unknown field id gives the same empty text.
    EXPECT_EQ(e.field_cell(e.rows[1], "f3").first, "") << "a short row has no cell there";
    EXPECT_EQ(e.field_cell(e.rows[0], "nope").first, "");
    // Equal counts collapse to one number, so "of" appears only when a filter hides some records.
    // No thousands separator is added.
    EXPECT_EQ(explorer_count_text(1234, 1234), "1234 records");
    EXPECT_EQ(explorer_count_text(12, 1234), "12 of 1234 records");
    Explorer none("tbl", {}, {});
    EXPECT_FALSE(none.copy_all_text());
}

TEST(Explorer, TablesChangedReloadsOnlyItsTable) {
    Explorer e("tbl", {}, {});
    e.offset = 40;
    e.shown_result_field = "f1";
    e.tables_changed({"other"}, {});
    // A change to some other table leaves both the request and the open result alone.
    EXPECT_EQ(e.page_request, PageRequest{});
    EXPECT_EQ(e.shown_result_field, "f1");
    e.tables_changed({"other", "tbl"}, {});
    // The reload asks for the offset already shown, 40, so the user stays on the same page. The
    // open result is closed because its content may have changed.
    EXPECT_EQ(e.page_request, (PageRequest{PageRequest::Kind::At, {}, 40}));
    EXPECT_FALSE(e.shown_result_field);
}

TEST(Explorer, ResultLookupsFollowThePageAndTheSelectedRecord) {
    Explorer e("tbl", {}, {});
    e.load_generation = 1;
    ASSERT_TRUE(e.apply_outcome(1, page({row("a", {"x"}), row("b", {"y"})})));
    // A leaf's members are, in order, its path, label, preview, children, value and kind.
    const std::vector<JsonTreeNode> tree = {{"/k", "k", "1", {}, "1", JsonTreeNode::Kind::Number}};

    // Without a workspace nothing is looked up; the field shows its loading state.
    e.toggle_result("f2", {});
    EXPECT_EQ(e.shown_result_field, "f2");
    EXPECT_TRUE(e.result_cache.empty());

    struct Case {
        const char* name;
        std::uint64_t generation;
        std::string record;
        bool applied;
    };
    // The current generation is 1 and a is selected, being the page's first row. The first two
    // cases each break one of those conditions, so each check is tested alone.
    const std::vector<Case> cases = {
        {"an older page's lookup", 0, "a", false},
        {"a record no longer selected", 1, "b", false},
        {"the selected record", 1, "a", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(e.apply_result(c.generation, c.record, "f2", tree), c.applied) << c.name;
        // Entries are keyed by record and field together. A refused lookup must leave no entry
        // behind, so the key is present exactly when the result was applied.
        EXPECT_EQ(e.result_cache.contains({c.record, "f2"}), c.applied) << c.name;
    }
    EXPECT_EQ(e.result_cache.at({"a", "f2"}), ResultCacheEntry(tree));
    // A failure is kept as its mark alone, replacing what was there.
    e.select_row("b");
    // This needs select_row("b") first, because apply_result refuses a result for a record that is
    // not selected. True again means that it was current, not that the read succeeded.
    ASSERT_TRUE(e.apply_result(1, "b", "f2", std::unexpected(std::string("storage failed"))));
    // The error text is dropped. A default entry marks the failure, which keeps it distinct from
    // having no entry, the loading state.
    EXPECT_EQ(e.result_cache.at({"b", "f2"}), ResultCacheEntry());

    // Collapsing keeps the looked-up results; a new page forgets them and collapses.
    e.toggle_result("f2", {});
    EXPECT_FALSE(e.shown_result_field);
    // The two entries are the tree for a and the failure mark for b.
    EXPECT_EQ(e.result_cache.size(), 2u);
    e.toggle_result("f2", {});
    e.load_generation = 2;
    // The new page holds only a, so the selection falls back from b to a. That is why the lookup
    // for a at generation 2 is accepted further down.
    ASSERT_TRUE(e.apply_outcome(2, page({row("a", {"x"})})));
    EXPECT_FALSE(e.shown_result_field);
    EXPECT_TRUE(e.result_cache.empty());
    // So does a change to its table.
    e.shown_result_field = "f2";
    ASSERT_TRUE(e.apply_result(2, "a", "f2", tree));
    e.tables_changed({"tbl"}, {});
    EXPECT_FALSE(e.shown_result_field);
    EXPECT_TRUE(e.result_cache.empty());
}

TEST(ResultTree, NestedNodesIndentAndLeavesShowTheirValues) {
    ui::TestHarness h;
    // The three nodes cover the three ways a row is shown: an object with a child, a leaf with its
    // own value, and a leaf that has only a preview.
    const std::vector<JsonTreeNode> tree = {
        {"/person", "person", "{1}",
         {{"/person/name", "name", "\"Ada\"", {}, "Ada", JsonTreeNode::Kind::String}},
         std::nullopt, JsonTreeNode::Kind::Object},
        {"/count", "count", "2", {}, std::nullopt, JsonTreeNode::Kind::Number},
    };
    // result_tree_elements returns a list of elements, not a view, so this small view gives them
    // one parent that a window can show and a test can find by id.
    struct Host {
        std::vector<JsonTreeNode> nodes;
        ui::Element render(ui::ViewContext<Host>&) {
            auto root = ui::Element::div().id("tree").flex_col();
            // Depth starts at 0 for the top nodes, and the nodes below them are indented from
            // there.
            for (auto& e : result_tree_elements(nodes, 0, ui::rgb(0, 0, 0), ui::rgb(9, 9, 9)))
                root.child(std::move(e));
            return root;
        }
    };
    h.open_window(ui::make_entity<Host>(Host{tree}));
    h.draw();
    // Labels, then a leaf's value, else its preview; an object shows its label alone.
    EXPECT_EQ(h.find("tree")->text, "personnameAdacount2");
    const auto name = h.find_text("name");
    const auto person = h.find_text("person");
    ASSERT_TRUE(name && person);
    // One level of nesting shifts a label by 12 pixels, measured from the parent's label.
    EXPECT_EQ(name->bounds.origin.x - person->bounds.origin.x, 12.0f);
    EXPECT_FALSE(h.find_text("{1}"));
}

TEST(TableBlockCells, OneLineTexts) {
    struct Case {
        std::string in, out;
    };
    // Each \n or \r\n becomes one space, and one at the end is dropped. So "a\r\n\r\nb\n" gives a,
    // two spaces and b. A \r without a following \n is no line break here and stays as it is.
    const std::vector<Case> cases = {
        {"a\r\nb", "a b"}, {"a\n\nb", "a  b"}, {"a\n", "a"}, {"a\rb", "a\rb"},
        {"plain", "plain"}, {"", ""}, {"\n", ""}, {"a\r\n\r\nb\n", "a  b"},
    };
    for (const auto& c : cases) EXPECT_EQ(one_line_text(c.in), c.out) << c.in;
}

TEST(TableBlockCells, SelectChips) {
    model::SelectConfig config;
    // The choices are listed in another order than the row's names, so the test can tell which
    // order the chips follow.
    config.choices = {{model::ChoiceColor::Red, "c1", "Hot"}, {model::ChoiceColor::Blue, "c2", "Cold"},
                      {model::ChoiceColor::Green, "c3", "Warm"}};
    const std::vector<model::Field> columns = {
        field("name", "Name"), {"tags", "tags", "Tags", model::FieldType::multi_select(config)}};
    ExplorerRow r = row("rec", {"x", "Warm, Nope, Hot"});
    // The key is the column's index, 1 for Tags, and the names are the row's picks. "Nope" matches
    // no choice and so gets no chip.
    r.select_values = {{1, {"Warm", "Nope", "Hot"}}};
    std::vector<std::string> names;
    for (const auto& c : table_cell_chips(r, 1, columns)) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Warm", "Hot"})) << "in the row's order";
    EXPECT_TRUE(table_cell_chips(r, 0, columns).empty()) << "not a select column";
    EXPECT_TRUE(table_cell_chips(r, 5, columns).empty()) << "past the columns";
    // select_values still holds the three names here, so it is the cell's empty text that
    // suppresses the chips.
    r.cells[1].clear();
    EXPECT_TRUE(table_cell_chips(r, 1, columns).empty()) << "an empty text shows no chips";
}

// A table block whose load failed says so above its empty table instead of reading as an empty
// table; the record explorer page shows the same banner with a dismiss button.
TEST(ExplorerView, AFailedLoadShowsItsBannerInBothLayouts) {
    for (bool block : {true, false}) {
        ui::TestHarness h;
        auto explorer = ui::make_entity<Explorer>(std::string("tbl"),
                                                  std::vector<ExplorerChartEntry>{},
                                                  query::FilterSpec{});
        explorer.update([&](Explorer& e, ui::EntityContext&) {
            // A block_source turns the explorer into a table block. Without one it is drawn as the
            // record explorer page, the layout that has the dismiss button.
            if (block) e.block_source = query::TableBlockSource{"tbl", {}, {}, {}, {}, 25};
            e.load_generation = 1;
            (void)e.apply_outcome(1, std::unexpected(std::string(kTookTooLong)));
        });
        h.open_window(explorer);
        h.draw();
        auto banner = h.find("explorer-error");
        ASSERT_TRUE(banner) << block;
        EXPECT_NE(banner->text.find("Couldn't load records"), std::string::npos) << banner->text;
        EXPECT_NE(banner->text.find(std::string(kTookTooLong)), std::string::npos);
        // An empty range reads 0–0, so the first number must not be computed as offset plus one
        // when there are no rows.
        EXPECT_EQ(h.find("explorer-page")->description, "0\u20130 of 0 records");
        EXPECT_EQ(h.find("explorer-error-dismiss").has_value(), !block);
        if (!block) {
            // Dismissing removes only the banner. The list is still empty, so the next draw shows
            // the ordinary empty text.
            ASSERT_TRUE(h.click("explorer-error-dismiss"));
            h.draw();
            EXPECT_FALSE(h.find("explorer-error"));
            EXPECT_TRUE(h.find_text("No records."));
        }
    }
}

// A table block heads an enrichment column with its provider's image and its method; a
// provider without an image, and every other field, with the field type's icon.
TEST(ExplorerView, EnrichmentHeadersShowTheProviderImage) {
    ui::TestHarness h;
    // Makes enrichment columns that differ only in id and provider, so a difference between their
    // headers comes from the provider.
    auto column = [](std::string id, std::string provider) {
        model::EnrichmentConfig config;
        config.provider_id = std::move(provider);
        config.method_id = "email_finder";
        return model::Field{id, id, "Work email", model::FieldType::enrichment(config)};
    };
    ExplorerPage p = page({row("a", {"x", "y", "z"})});
    // Replaces the default columns with one of each kind: a plain text field, a provider with an
    // image and a provider without one.
    p.columns = {field("f1", "Name"), column("f2", "prospeo"), column("f3", "no_such_provider")};
    auto explorer = ui::make_entity<Explorer>(std::string("tbl"),
                                              std::vector<ExplorerChartEntry>{},
                                              query::FilterSpec{});
    explorer.update([&](Explorer& e, ui::EntityContext&) {
        e.block_source = query::TableBlockSource{"tbl", {}, {}, {}, {}, 25};
        e.load_generation = 1;
        (void)e.apply_outcome(1, std::move(p));
    });
    h.open_window(explorer);
    h.draw();
    // Lists the image names drawn inside one header cell. An element belongs to the cell when its
    // path starts with the cell's path, and it counts as an image when its description ends in
    // ".png".
    auto images_under = [&](std::size_t column) {
        const auto cell = h.find("interface-table-field:" + std::to_string(column));
        EXPECT_TRUE(cell);
        std::vector<std::string> out;
        for (const auto& r : h.elements())
            if (cell && r.path.starts_with(cell->path) && r.description.ends_with(".png"))
                out.push_back(r.description);
        return out;
    };
    EXPECT_EQ(images_under(1), (std::vector<std::string>{"prospeo-16.png"}));
    EXPECT_TRUE(images_under(0).empty());
    EXPECT_TRUE(images_under(2).empty());
    // Only the end of the text is compared, since the column's own label is part of the header
    // too.
    EXPECT_TRUE(h.find("interface-table-field:1")->text.ends_with("email_finder"))
        << "the method's label (its id without a catalog)";
}

// Reads on a local workspace whose reader holds the table (an in-memory store has no second
// connection, so the authorising writer is a store of its own).
class ExplorerReadTest : public ::testing::Test {
protected:
    // The order matters: fields, rows and the JSON cell are written through data's store before
    // that store is moved into the reader.
    void SetUp() override {
        data.add_fields({{"fld_city", "city", "City", model::FieldType::text()},
                         {"fld_json", "payload", "Payload", model::FieldType::json()}});
        for (const char* name : {"Ann", "Ben", "Cid"}) records.push_back(data.add_row(name));
        // Only the first record, Ann, gets a stored result, so the lookup tests read records[0].
        ASSERT_TRUE(storage::update_cell(data.store(), records[0], "fld_json",
                                         model::CellInput::json_text(R"({"k": [1, 2]})")));
        fields = data.fields;
        table_id = data.table_id;
        // The writer is a separate store without the test's table. A read that finds the rows must
        // therefore have gone to the reader.
        dr_workspace.writer =
            std::make_shared<storage::GuardedStore>(storage::open_in_memory_store().value());
        // This moves the store out of data, so nothing may be written through data after this
        // point. The tests use the copies of fields and table_id instead.
        dr_workspace.reader = std::make_shared<desktop_runtime::GuardedReader>(
            std::move(data.workspace.writer->writer));
        access->fields.subject = "user_local";
    }
    // A table block's request that shows only the first field and takes 2 rows at a time. With
    // three records that makes one full page and one page of a single row.
    ExplorerLoadRequest request() {
        ExplorerLoadRequest r;
        r.workspace = local_store_access(dr_workspace, access);
        r.table_id = table_id;
        r.block_source = query::TableBlockSource{table_id, {}, {fields[0].id}, {}, {}, 2};
        return r;
    }
    testing::EditTestStore data;
    std::vector<std::string> records;
    std::vector<model::Field> fields;
    std::string table_id;
    desktop_runtime::OpenWorkspace dr_workspace;
    std::shared_ptr<desktop_runtime::AccessState> access =
        std::make_shared<desktop_runtime::AccessState>();
};

TEST_F(ExplorerReadTest, RoutesAndOutcomes) {
    auto block = read_explorer_page(request());
    ASSERT_TRUE(block.has_value()) << block.error();
    ASSERT_EQ(block->columns.size(), 1u);
    EXPECT_EQ(block->columns[0].label, "Name");
    ASSERT_EQ(block->rows.size(), 2u);
    EXPECT_EQ(block->rows[0].cells, (std::vector<std::string>{"Ann"}));
    // The counts cover the whole table, not the page: 3 records although only 2 rows came back.
    EXPECT_EQ(block->matched_count, 3u);
    EXPECT_EQ(block->total_count, 3u);
    EXPECT_TRUE(block->next_cursor);
    EXPECT_FALSE(block->prev_cursor);

    auto second = request();
    // One page size further on. Offset 2 skips Ann and Ben and leaves Cid.
    second.offset = 2;
    auto last = read_explorer_page(second);
    ASSERT_TRUE(last.has_value()) << last.error();
    EXPECT_EQ(last->offset, 2u);
    ASSERT_EQ(last->rows.size(), 1u);
    EXPECT_EQ(last->rows[0].cells[0], "Cid");

    // This local hides the fixture's list of record ids for the rest of the test. Without its
    // block_source the request takes the record explorer's route, which returns all three rows and
    // every field.
    auto records = request();
    records.block_source.reset();
    auto view = read_explorer_page(records);
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(view->rows.size(), 3u);
    EXPECT_EQ(view->columns.size(), fields.size());

    struct Case {
        const char* name;
        WorkspaceHandle workspace;
        std::chrono::nanoseconds limit;
        bool cancelled;
        std::string sentence;
    };
    // The first two cases vary the workspace handle and the third the cancel flag. Each must end
    // in its own sentence, because that sentence is what the user sees in the banner.
    const std::vector<Case> cases = {
        {"opening", PreviewStoreAccess{}, desktop_runtime::kReadDeadline, false,
         std::string(kStillOpening)},
        {"no workspace", std::monostate{}, desktop_runtime::kReadDeadline, false,
         "Workspace store is unavailable."},
        {"cancelled", local_store_access(dr_workspace, access), desktop_runtime::kReadDeadline,
         true, std::string(kTookTooLong)},
    };
    for (const auto& c : cases) {
        auto r = request();
        r.block_source.reset();
        r.workspace = c.workspace;
        // The flag is already set when the read starts, so the cancelled case does not depend on
        // timing or on the deadline running out.
        auto outcome = read_explorer_page(
            r, std::make_shared<std::atomic<bool>>(c.cancelled), c.limit);
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(), c.sentence) << c.name;
    }

    auto refused = request();
    // The workspace is fine and only the source names an unknown table, so the error comes from
    // the query. The check looks for one word, not the whole sentence.
    refused.block_source->table_id = "tbl_missing";
    auto failed = read_explorer_page(refused);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("table"), std::string::npos) << failed.error();
}

// The detail pane's lookup and the inspector's read through the workspace's route, on the
// reader (the writer here is an empty store), and are refused where the route refuses.
TEST_F(ExplorerReadTest, ResultLookupsGoThroughTheAccessRoute) {
    const auto local = local_store_access(dr_workspace, access);
    auto found = read_cell_result(local, table_id, "fld_json", records[0]);
    ASSERT_TRUE(found.has_value()) << found.error();
    // The path counts array items from zero, so /k/1 is the second item of [1, 2].
    EXPECT_NE(find_json_node(found->stored.entries, "/k/1"), nullptr);
    EXPECT_FALSE(read_cell_result(local, table_id, "fld_city", records[0]).has_value())
        << "a text field holds no stored result";

    struct Case {
        const char* name;
        WorkspaceHandle workspace;
        bool cancelled;
        std::optional<std::string_view> opening_refusal;
        std::string sentence;
    };
    // The first case passes the sentence to answer with while the store is still opening. The
    // other two pass none, and their sentences come from the read itself.
    const std::vector<Case> cases = {
        {"opening, refused", PreviewStoreAccess{}, false, kStillOpening,
         std::string(kStillOpening)},
        {"no workspace", std::monostate{}, false, std::nullopt,
         "Workspace store is unavailable."},
        {"given up on", local, true, std::nullopt, "This result took too long to read."},
    };
    for (const auto& c : cases) {
        auto outcome = read_cell_result(c.workspace, table_id, "fld_json", records[0],
                                        std::make_shared<std::atomic<bool>>(c.cancelled),
                                        desktop_runtime::kReadDeadline, c.opening_refusal);
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(), c.sentence) << c.name;
    }

    // A store that now belongs to a cloud workspace is not read on the local route.
    testing::exec_sql_for(dr_workspace.writer->writer,
                          "UPDATE workspaces SET instance_id = 'inst_1'");
    // The same handle read this cell earlier in the test. The right to read is therefore checked
    // on each lookup, not settled once when the handle is made.
    auto refused = read_cell_result(local, table_id, "fld_json", records[0]);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::string(desktop_runtime::user_errors::kUnauthorized.message));
}

TEST_F(ExplorerReadTest, ChartReads) {
    query::AggregateSpec spec;
    spec.source.table_id = table_id;
    // A count needs no field, and with no grouping the result is one row with one value, 3.0 for
    // the three records.
    spec.metrics = {{"Rows", query::MetricOperation::Count, {}, {}, {}}};
    const auto handle = local_store_access(dr_workspace, access);
    auto ready = read_block_chart(handle, spec);
    ASSERT_TRUE(std::holds_alternative<ChartBlockState::Ready>(ready.v));
    EXPECT_EQ(std::get<ChartBlockState::Ready>(ready.v).result.rows.at(0).values,
              (std::vector<std::optional<double>>{3.0}));

    // Stopped reads (cancelled or past the deadline) read as the time-out sentence.
    auto timed_out = read_block_chart(handle, spec, std::make_shared<std::atomic<bool>>(true));
    ASSERT_TRUE(std::holds_alternative<ChartBlockState::Failed>(timed_out.v));
    EXPECT_EQ(std::get<ChartBlockState::Failed>(timed_out.v).message, std::string(kTookTooLong));

    spec.source.table_id = "tbl_missing";
    auto failed = read_block_chart(handle, spec);
    ASSERT_TRUE(std::holds_alternative<ChartBlockState::Failed>(failed.v));
}

// The explorer's charts read the workspace until the dashboard hands it a runner; from then on
// the runner computes them, with the explorer's filter passed beside the chart's own query.
TEST_F(ExplorerReadTest, ChartsComputeThroughTheDashboardsRunner) {
    ui::TestHarness h;
    query::AggregateSpec spec;
    spec.source.table_id = table_id;
    spec.metrics = {{"Rows", query::MetricOperation::Count, {}, {}, {}}};
    auto e = ui::make_entity<Explorer>(table_id,
                                       std::vector<ExplorerChartEntry>{{"blk", "Rows", spec}},
                                       query::FilterSpec{});
    // Gives the chart's first number, or nothing while it has no entry, is not Ready or has no
    // rows. A chart that never finished therefore fails the comparison and does not crash the
    // test.
    auto first_value = [&] {
        return e.read([](const Explorer& x) -> std::optional<double> {
            const auto it = x.chart_results.find("blk");
            if (it == x.chart_results.end()) return std::nullopt;
            const auto* ready = std::get_if<ChartBlockState::Ready>(&it->second.v);
            if (!ready || ready->result.rows.empty()) return std::nullopt;
            return ready->result.rows.front().values.at(0);
        });
    };
    e.update([&](Explorer& x, ui::EntityContext&) {
        // The workspace and the executors must both be set before the reload, which reads on the
        // executors. The weak handle lets the result find its way back to the explorer.
        x.workspace = local_store_access(dr_workspace, access);
        x.executors = &h.app().executors();
        x.reload_explorer_charts(e.downgrade());
    });
    // The chart is computed outside this call, so the test waits for the work to finish before it
    // reads chart_results.
    h.run_until_idle();
    EXPECT_EQ(first_value(), 3.0) << "read from the store";

    // Shared with the runner, so the list lives as long as either needs it. The lambda can still
    // add to it although the callable is const, because only its copy of the pointer is const.
    auto calls = std::make_shared<std::vector<query::FilterGroup>>();
    using Call = AggregateRunner::element_type;
    AggregateRunner runner = std::make_shared<const Call>(
        [calls](const query::AggregateSpec&, const query::FilterGroup& extra,
                desktop_runtime::ReadCancel) {
            calls->push_back(extra);
            query::AggregateResult result;
            query::AggregateRow row;
            // 42 cannot come from the store, which has three records, so the value shows who
            // computed the chart.
            row.values = {42.0};
            result.rows.push_back(row);
            return ChartBlockState{ChartBlockState::Ready{std::move(result)}};
        });
    // Setting the runner recomputes the charts on its own; the test does not ask for a reload.
    e.update([&](Explorer& x, ui::EntityContext&) { x.set_explorer_runner(runner, e.downgrade()); });
    h.run_until_idle();
    EXPECT_EQ(first_value(), 42.0);
    // One chart means one call, so the hand-over must not compute it twice.
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_TRUE(calls->front().conditions.empty()) << "no filter yet";
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

// A cloud workspace's member reads through the role fence; a role that may not read is refused
// with the fence's sentence and sees no rows.
TEST(ExplorerRoleFencedRead, MembersReadAndRefusedRolesDoNot) {
    // A role without a refusal may read; otherwise refusal is the exact sentence that both reads
    // must return.
    struct Case {
        const char* role;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"viewer", std::nullopt},
        {"agent", "This workspace role cannot make that change. Ask an admin for edit access."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        auto cloud = testing::cloud_store(4, c.role);
        ASSERT_TRUE(cloud.s);
        // The role policy is served only for the role that is expected to be refused.
        if (c.refusal) testing::serve_role_policy(cloud);
        ExplorerLoadRequest request;
        request.workspace = cloud.fenced();
        request.table_id = cloud.s->table.id;
        // Three of the four rows are asked for, so a permitted read shows 3 rows and a matched
        // count of 4.
        request.block_source = query::TableBlockSource{cloud.s->table.id, {}, {}, {}, {}, 3};
        auto page = read_explorer_page(request);
        // No result is expected for either role, as rec_any is just a placeholder id. What matters
        // is which error comes back: the fence's sentence for agent, and some other one for
        // viewer.
        auto result = read_cell_result(cloud.fenced(), cloud.s->table.id,
                                       cloud.s->table.fields[0].id, "rec_any");
        ASSERT_FALSE(result.has_value());
        if (c.refusal) {
            ASSERT_FALSE(page.has_value());
            EXPECT_EQ(page.error(), *c.refusal);
            // Both reads must stop with the same sentence, so neither route gets round the role
            // check.
            EXPECT_EQ(result.error(), *c.refusal) << "no result read past the fence";
            continue;
        }
        EXPECT_NE(result.error(), "This workspace role cannot make that change. Ask an admin for "
                                  "edit access.");
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_EQ(page->rows.size(), 3u);
        EXPECT_EQ(page->matched_count, 4u);
        // The read must not leave an operation label set on the caller once it has returned.
        EXPECT_FALSE(desktop_runtime::current_op_label().has_value());
    }
}

}  // namespace
}  // namespace zevadev::app
