/*
 * Checks the functions behind the grid's columns on plain values, with no window or store: widths
 * and keys, layouts, view tabs, icons, column info, chip colours, filter and sort rows, and the
 * arithmetic of dragging a column. Two kinds of index run through the tests. A field index counts
 * the table's fields, while a column index counts what the grid draws, where 0 is the gutter and
 * the first shown field is 1. Functions that take a view state change it in place, so a second
 * call in a test works on what the first one left.
 */
#include "shell/table/grid_columns.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "shell/table/choice_colors.hpp"

namespace zevadev::app {
namespace {

using model::Field;
using model::FieldType;

Field field(std::string id, std::string label, FieldType type) {
    return Field{std::move(id), "", std::move(label), std::move(type)};
}

// Sets the expression alone. The result type and the referenced ids keep their defaults, so a test
// that depends on either builds its own definition.
FieldType formula(std::string expression) {
    model::FormulaDefinition definition;
    definition.expression = std::move(expression);
    return FieldType::formula(std::move(definition));
}

TEST(GridColumns, WidthsFollowTheZoomAndNeverGoBelowTheMinimum) {
    struct Case {
        const char* name;
        float stored;
        double zoom;
        double width, minimum;
    };
    const std::vector<Case> cases = {
        {"a narrow stored width is raised", 90, 1.0, 120, 120},
        {"the zoom scales width and minimum", 200, 1.5, 300, 180},
        {"a wide width is kept", 900, 1.0, 900, 120},
        {"rounding half away from zero", 100.5f, 2.0, 201, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto columns = build_grid_columns({0}, {c.stored}, 0, c.zoom);
        // One field gives two columns, because the gutter comes first. The column at display
        // position i is therefore columns[i + 1].
        ASSERT_EQ(columns.size(), 2u);
        EXPECT_EQ(columns[0].key, "row");
        EXPECT_TRUE(columns[0].pinned);
        EXPECT_FALSE(columns[0].resizable);
        EXPECT_EQ(columns[1].key, "f0");
        // The minimum is 120 at zoom 1 and scales with the zoom. A stored 200 at 1.5 becomes 300,
        // above the minimum of 180, while a stored 90 at 1.0 is raised to 120.
        EXPECT_DOUBLE_EQ(columns[1].width, std::max(c.width, c.minimum));
        EXPECT_DOUBLE_EQ(columns[1].min_width, c.minimum);
    }
}

TEST(GridColumns, FrozenColumnsArePinnedAndKeysNameTheFieldIndex) {
    // The frozen count of 2 covers the first two columns in display order, here fields 2 and 0,
    // and the gutter doesn't use up any of it. Keys carry the field index and not the position, so
    // a column keeps its key when it is moved.
    auto columns = build_grid_columns({2, 0, 1}, {160, 160, 160}, 2, 1.0);
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[1].key, "f2");
    EXPECT_TRUE(columns[1].pinned);
    EXPECT_TRUE(columns[2].pinned);
    EXPECT_FALSE(columns[3].pinned);
    EXPECT_EQ(columns[3].key, "f1");
}

TEST(GridColumns, StoredWidthsAreUnzoomedAndBounded) {
    // The reverse of the zoom in build_grid_columns: 300 pixels on screen at zoom 1.5 are stored
    // as 300 / 1.5 = 200. The bounds apply to the stored value.
    EXPECT_EQ(stored_column_width(300, 1.5), 200u);
    EXPECT_EQ(stored_column_width(20, 1.0), kMinStoredWidth);
    EXPECT_EQ(stored_column_width(5000, 1.0), kMaxStoredWidth);
}

TEST(GridColumns, LayoutOrdersByPositionThenFieldAndIgnoresAMismatchedLayout) {
    auto state = new_grid_view_state(3);
    // A layout must have one entry for each column of the state. With two entries for three
    // columns the order and the widths both stay as new_grid_view_state made them, even for the
    // columns that do have an entry.
    apply_column_layout(state, {{"a", 1, 90, true}, {"b", 0, 200, true}});
    EXPECT_EQ(state.view_column_order, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(state.column_widths[0], 160.0f) << "two entries for three columns change nothing";

    // Fields 0 and 2 both claim position 1, so the lower field index goes first, after field 1 at
    // position 0. Field 1 is hidden: it keeps its place in view_column_order, and visible_columns
    // leaves it out.
    apply_column_layout(state, {{"a", 1, 90, true}, {"b", 0, 200, false}, {"c", 1, 300, true}});
    EXPECT_EQ(state.view_column_order, (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_EQ(visible_columns(state), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(state.column_widths[2], 300.0f);
}

TEST(GridColumns, ViewTabsClampTheActiveIndex) {
    auto state = new_grid_view_state(0);
    // An error left from before, to show that setting the tabs clears it.
    state.views_error = "boom";
    set_view_tabs(state, {{"v1", "A", true}, {"v2", "B", false}, {"v3", "C", false}}, 5);
    EXPECT_EQ(state.active_view_index, 2u);
    EXPECT_FALSE(state.views_error.has_value());
    // With no tabs there is no last index to clamp to, so the active index falls back to 0.
    set_view_tabs(state, {}, 3);
    EXPECT_EQ(state.active_view_index, 0u);
}

TEST(GridColumns, IconsByTypeAndByTheMeaningOfTheLabel) {
    struct Case {
        const char* label;
        FieldType type;
        std::string_view icon;
    };
    // The label counts as well as the type: "Work Email", "City" and "Notes" are all text fields,
    // and the first two get an icon of their own. "Notes" carries no such meaning, so there the
    // type decides.
    const std::vector<Case> cases = {
        {"Work Email", FieldType::text(), "mail"},
        {"Notes", FieldType::text(), "type"},
        {"Notes", FieldType::url(), "link-2"},
        {"Notes", FieldType::number(), "hash"},
        {"Total", formula("1 + 1"), "sigma"},
        {"City", FieldType::text(), "map-pin"},
        {"Done", FieldType::boolean(), "toggle-left"},
        {"Stage", FieldType::single_select({}), "circle-check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(field_type_icon(c.label, c.type), c.icon);
    }
}

TEST(GridColumns, ColumnInfoOfLookupsComputedFormulasAndEnrichments) {
    // Built by hand because a lookup needs a result type. The expression names its source by field
    // id, and the caption shows that field's label, so fld_data becomes "from Data".
    model::FormulaDefinition lookup;
    lookup.expression = "JSON_LOOKUP({fld_data}, \"/name\")";
    lookup.result_type = model::FormulaResultType::Text;
    const std::vector<Field> fields = {
        field("fld_data", "Data", FieldType::json()),
        field("fld_name", "Name", FieldType::formula(lookup)),
        field("fld_sum", "Sum", formula("1 + 2")),
        field("fld_text", "Text", FieldType::text()),
    };
    auto info = build_column_info(fields);
    EXPECT_EQ(info.lookup_captions[1], std::optional<std::string>("from Data"));
    EXPECT_EQ(info.formula_kinds[1], ColumnFormulaKind::SourceLookup);
    EXPECT_FALSE(info.editable[1]) << "a lookup is changed in its source column";
    EXPECT_EQ(info.formula_kinds[2], ColumnFormulaKind::Formula);
    EXPECT_TRUE(info.editable[2]) << "a computed cell takes an override";
    EXPECT_EQ(info.formula_kinds[3], ColumnFormulaKind::None);
    EXPECT_FALSE(info.lookup_captions[3].has_value());
    // The kind comes from the declared result type. The lookup declares Text and counts as text,
    // while "1 + 2" declares none and stays a Formula.
    EXPECT_EQ(field_value_kind(fields[1].field_type), ValueKind::Text);
    EXPECT_EQ(field_value_kind(fields[2].field_type), ValueKind::Formula);
}

// The colour's channels as bytes, to compare after the round trip through HSL.
std::array<int, 3> bytes(const ui::Hsla& c) {
    const auto rgba = ui::to_rgba(c);
    // Rounds instead of cutting off, because the trip through HSL in floats can bring a channel
    // back slightly below its byte, and a plain cast would then give one less.
    return {static_cast<int>(std::lround(rgba.r * 255)),
            static_cast<int>(std::lround(rgba.g * 255)),
            static_cast<int>(std::lround(rgba.b * 255))};
}

TEST(ChoiceChipColors, ThePaletteInBothThemes) {
    // The second argument chooses the dark theme, so this is the light blue chip.
    const auto blue = choice_chip_colors(model::ChoiceColor::Blue, false);
    EXPECT_EQ(bytes(blue.background), (std::array<int, 3>{0xdd, 0xeb, 0xfb}));
    EXPECT_EQ(bytes(blue.text), (std::array<int, 3>{0x1d, 0x4e, 0x89}));
    EXPECT_FLOAT_EQ(blue.background.a, 1.0f);
    const auto gray = choice_chip_colors(model::ChoiceColor::Gray, true);
    EXPECT_LT(gray.background.s, 0.05f) << "nearly neutral";
    EXPECT_EQ(bytes(gray.text), (std::array<int, 3>{0xda, 0xdb, 0xd8}));
    // Goes through the choices by number, through the overload that takes an index. In the light
    // theme the background must be lighter than the text and in the dark theme darker, so a
    // palette entry with the two swapped fails here.
    for (std::uint8_t i = 0; i < 10; ++i) {
        // A std::uint8_t would be printed as a character, so the trace gets an int.
        SCOPED_TRACE(static_cast<int>(i));
        const auto light = choice_chip_colors(i, false);
        const auto dark = choice_chip_colors(i, true);
        EXPECT_GT(light.background.l, light.text.l);
        EXPECT_LT(dark.background.l, dark.text.l);
        EXPECT_NE(light.background, dark.background);
    }
}

TEST(ChoiceChipColors, HueOfEachLargestChannel) {
    EXPECT_FLOAT_EQ(hsla_of_rgb(0xff0000).h, 0.0f);
    EXPECT_NEAR(hsla_of_rgb(0x00ff00).h, 1.0 / 3, 1e-6);
    EXPECT_NEAR(hsla_of_rgb(0x0000ff).h, 2.0 / 3, 1e-6);
    // Hues run from 0 to 1 for a full turn. Red and blue tie in magenta. Counted from red, the hue
    // is (0 - 1) / 1 = -1 sixths of a turn, which becomes 5 after adding 6, so 5/6.
    EXPECT_NEAR(hsla_of_rgb(0xff00ff).h, 5.0 / 6, 1e-6) << "a negative remainder is raised by 6";
    // White and black have no spread between their channels, the case where a saturation formula
    // could divide by zero. Both must give 0.
    EXPECT_FLOAT_EQ(hsla_of_rgb(0xffffff).s, 0.0f);
    EXPECT_FLOAT_EQ(hsla_of_rgb(0x000000).s, 0.0f);
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

TEST(GridColumns, ToolsLoadedFromAQueryListRowsGroupsCarriedGroupsAndSorts) {
    using query::FilterValue;
    using Op = query::FilterOperator;
    const std::vector<model::Field> fields = {
        {"fld_a", "", "A", model::FieldType::text()},
        {"fld_b", "", "B", model::FieldType::number()},
    };
    // The query mixes what the rows can show with what they can't: conditions at the root, one
    // flat group, and one group that holds another. It also names a field that no longer exists
    // and a key outside the field list.
    query::FilterSpec filter;
    filter.root.combinator = query::FilterCombinator::Or;
    filter.root.conditions = {
        {"fld_b", Op::Between, FilterValue{FilterValue::NumberRange{1, 2.5}}, std::nullopt},
        {"_created_at", Op::Is, FilterValue{FilterValue::Date{"2026-01-02"}}, std::nullopt},
    };
    query::FilterGroup nested;
    nested.combinator = query::FilterCombinator::Or;
    nested.conditions = {
        {"fld_gone", Op::IsAnyOf, FilterValue{FilterValue::TextList{{"x", "y"}}}, std::nullopt},
        {"fld_a", Op::Contains, FilterValue{FilterValue::Text{"q"}}, std::string("/k")},
    };
    query::FilterGroup deep;  // holds a group itself: carried, not shown
    deep.groups = {nested};
    filter.root.groups = {nested, deep};
    const std::vector<query::SortKey> sorts = {
        {"_modified_at", std::nullopt, query::SortDirection::Descending},
        {"fld_a", std::string("/k"), query::SortDirection::Ascending},
    };
    auto state = new_grid_view_state(2);
    load_tools_from_query(state, fields, filter, sorts);

    // A row begins with its group: nullopt for the root, 0 for the first shown group, with the
    // root's conditions listed first. The fourth member is the field index. fld_gone gets 2, the
    // size of the field list, whereas _created_at gets no_field and keeps its name in the third
    // member, where fld_a keeps its "/k".
    const std::vector<FilterRow> rows = {
        {std::nullopt, "1..2.5", std::nullopt, 1, Op::Between},
        {std::nullopt, "2026-01-02", std::string("_created_at"), no_field, Op::Is},
        // A field that is gone: past the list. A list keeps its items whole.
        {0, "x, y", std::nullopt, 2, Op::IsAnyOf, {"x", "y"}},
        {0, "q", std::string("/k"), 0, Op::Contains},
    };
    EXPECT_EQ(state.filter_rows, rows);
    // The loaded query counts as already applied, so the edited and the applied rows start out
    // equal.
    EXPECT_EQ(state.applied_rows, rows);
    // False stands for Or. There is a single entry because the carried group has no rows and so
    // takes no group number.
    EXPECT_EQ(state.group_combinators, std::vector<bool>{false});
    EXPECT_FALSE(state.root_combinator);
    ASSERT_EQ(state.carried_groups.size(), 1u);
    EXPECT_TRUE(query::filter_group_eq(state.carried_groups[0], deep));
    // The last member is true for ascending, so the descending _modified_at has false.
    const std::vector<SortRow> sort_rows = {{std::string("_modified_at"), no_field, false},
                                            {std::string("/k"), 0, true}};
    EXPECT_EQ(state.sort_rows, sort_rows);
    EXPECT_EQ(state.applied_sort_rows, sort_rows);
}

TEST(GridColumns, AComputedFormulaTakesTheKindOfItsValues) {
    model::FormulaDefinition sum;
    sum.expression = "{fld_n} + 1";
    sum.referenced_field_ids = {"fld_n"};
    const std::vector<model::Field> fields = {
        {"fld_n", "", "N", model::FieldType::number()},
        {"fld_sum", "", "Sum", model::FieldType::formula(sum)},
    };
    // With the field list at hand, fld_n can be followed to its number type, and the sum counts as
    // a number. field_value_kind sees the type alone and can't do that.
    EXPECT_EQ(column_value_kind(fields[1], fields), ValueKind::Number);
    EXPECT_EQ(field_value_kind(fields[1].field_type), ValueKind::Formula);
}

// A gutter of 64 and five columns raised to the grid's minimum of 120.
ColumnDragGeometry five_columns(std::size_t frozen = 0, double offset = 0) {
    // A negative offset moves the columns that aren't frozen to the left; the gutter and the
    // frozen ones stay.
    return column_drag_geometry(
        build_grid_columns({0, 1, 2, 3, 4}, std::vector<float>(5, 100), frozen, 1.0), offset);
}

TEST(ColumnDrag, DropSlotsFollowTheColumnMiddles) {
    // Columns 1 to 5 start at 64, 184, 304, 424 and 544; the last ends at 664.
    struct Case {
        const char* name;
        std::size_t frozen;
        double offset;
        std::size_t source;
        double x;
        std::optional<std::size_t> index;
        double indicator;
    };
    // A slot is the column index the dragged column would go in front of, and 6 is the end. Column
    // 4 spans 424 to 544 with its middle at 484, so x = 430 gives slot 4 and x = 500 gives slot 5.
    // With two frozen columns the border is slot 3 at 304, which is the last slot for a frozen
    // column and the first for a scrolling one.
    const std::vector<Case> cases = {
        {"left half of column 5", 0, 0, 3, 550, 5, 544},
        {"left half of column 4", 0, 0, 3, 430, 4, 424},
        {"right half of a column is the next slot", 0, 0, 3, 500, 5, 544},
        {"beyond the last column: the end", 0, 0, 3, 2000, 6, 664},
        {"over the gutter a scrolling column stays after it", 0, 0, 3, 10, 1, 64},
        {"a frozen column stays among the frozen", 2, 0, 1, 900, 3, 304},
        {"a scrolling column never enters the frozen area", 2, 0, 4, 100, 3, 304},
        {"the gutter never moves", 0, 0, 0, 300, std::nullopt, 0},
        {"scrolled: a column under the frozen area counts from its edge", 1, -100, 3, 190, 2, 184},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the scrolled case column 2 runs from 84 to 204, but the frozen area covers it up to
        // 184. Its visible part has its middle at 194, so x = 190 still falls in the left half and
        // gives slot 2. Measured by the full column, with its middle at 144, it would be slot 3.
        const auto slot = column_drop_slot(five_columns(c.frozen, c.offset), c.source, c.x);
        ASSERT_EQ(slot.has_value(), c.index.has_value());
        if (!slot) continue;
        EXPECT_EQ(slot->index, *c.index);
        EXPECT_DOUBLE_EQ(slot->indicator_x, c.indicator);
    }
}

TEST(ColumnDrag, SelectedColumnsMoveTogetherInTheirOrder) {
    const std::vector<std::string> visible = {"a", "b", "c", "d", "e"};
    using Order = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        std::vector<std::string> selected;
        std::size_t p;
        Order order;
    };
    // The position counts in the visible list before anything moves, and the order in which
    // columns were selected doesn't matter: e and b at 1 land as b, e after a. A move that would
    // change nothing gives nullopt, so the caller can tell it from a real new order.
    const std::vector<Case> cases = {
        {"b and e before b's slot", {"e", "b"}, 1, Order({{"a", "b", "e", "c", "d"}})},
        {"to the end", {"a", "c"}, 5, Order({{"b", "d", "e", "a", "c"}})},
        {"a position past the end is the end", {"a"}, 9, Order({{"b", "c", "d", "e", "a"}})},
        {"already in place", {"a", "b"}, 0, std::nullopt},
        {"nothing selected", {}, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reorder_selected_columns(visible, c.selected, c.p), c.order);
    }
}

TEST(ColumnDrag, AutoscrollStepsTwelvePixelsAndStopsAtZero) {
    const auto g = five_columns(1);  // fixed area ends at 184, back zone at 216
    struct Case {
        const char* name;
        double offset, x;
        bool fixed_source;
        double next;
    };
    // Offsets are zero or negative, and a step towards the right edge subtracts 12. Going back
    // adds 12 but stops at zero: -5 + 12 would be 7 and becomes 0. The x of 200 lies between 184
    // and 216, inside the zone that scrolls back.
    const std::vector<Case> cases = {
        {"near the right edge", 0, 980, false, -12},
        {"in the middle nothing moves", -24, 500, false, -24},
        {"near the fixed area it scrolls back", -24, 200, false, -12},
        {"scrolling back stops at zero", -5, 200, false, 0},
        {"at zero it does not scroll back", 0, 200, false, 0},
        {"a fixed column does not scroll back", -24, 200, true, -24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(column_drag_autoscroll(c.offset, c.x, 1000, g, c.fixed_source), c.next);
    }
}

}  // namespace
}  // namespace zevadev::app
