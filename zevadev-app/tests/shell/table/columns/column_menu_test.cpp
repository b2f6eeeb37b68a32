/*
 * Checks the builders behind the column menus as plain values: the header menu, the menu of
 * several selected columns, the format choices, the conversion texts, the reordering of selected
 * columns and the stored width. The helpers input and formula make the arguments; a built menu is
 * reduced to ids by shape or searched by find, and format choices are reduced by keys. The larger
 * checks are tables of named cases that hold the whole expected list, so an added, dropped or
 * moved entry fails under the name of its case. The tests share no state.
 */
#include "shell/table/columns/column_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/columns/column_actions.hpp"
#include "shell/table/columns/format_choices.hpp"

namespace zevadev::app {
namespace {

using model::FieldType;
using K = FieldType::Kind;

// The menu as a list of ids, "-" for a separator and "<id>[n]" for a submenu of n entries.
std::vector<std::string> shape(const std::vector<ui::MenuEntry>& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu) {
        // The separator flag is looked at first, so a separator shows as "-" whatever its id
        // holds. An entry "format" with 16 children becomes "format[16]".
        if (e.separator)
            out.push_back("-");
        else if (!e.submenu.empty())
            out.push_back(e.id + "[" + std::to_string(e.submenu.size()) + "]");
        else
            out.push_back(e.id);
    }
    return out;
}

// Searches one level and does not descend into submenus; pass entry->submenu to look inside one.
// The result points into the given vector, so keep the menu in a local while using it. Null means
// that no entry has the id.
const ui::MenuEntry* find(const std::vector<ui::MenuEntry>& menu, const std::string& id) {
    for (const auto& e : menu)
        if (e.id == id) return &e;
    return nullptr;
}

// Without a result type the definition leaves it unset, which is a different case from a Text,
// Number or Boolean result: the format choices depend on it.
FieldType formula(std::optional<model::FormulaResultType> result = std::nullopt) {
    model::FormulaDefinition d;
    d.expression = "1";
    d.result_type = result;
    return FieldType::formula(std::move(d));
}

// A plain column at index 2. Enrichment, waterfall, row count and frozen count keep the defaults
// of the struct, and a case sets them afterwards when it needs them.
ColumnMenuInput input(FieldType type, ColumnFormulaKind kind = ColumnFormulaKind::None) {
    ColumnMenuInput in;
    in.column = 2;
    in.field_id = "fld_a";
    in.field_type = std::move(type);
    in.formula_kind = kind;
    in.currency = "USD";
    return in;
}

// Each expected list is a head for the column kind followed by a shared tail. For text that is 4
// start entries, 2 of its own and 8 of the tail, 14 in all. The submenu sizes are part of the ids,
// so a new field type changes the insert and change-type numbers here: 12 is ten types plus
// Formula and Enrichment, and 9 is the ten types without the column's own.
TEST(ColumnMenu, ItemsFollowTheColumnKind) {
    const std::vector<std::string> tail = {
        "-", "column-sort-asc", "column-sort-desc", "column-filter",
        "-", "column-freeze",   "column-hide",      "column-delete"};
    // Takes the head by value, so the tail is appended to a copy and the shared lists stay as they
    // are for the next case.
    auto with_tail = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<std::string> start = {"column-rename", "insert-right[12]", "insert-left[12]",
                                            "change-type[9]"};
    auto starting = [&](std::vector<std::string> more) {
        auto head = start;
        head.insert(head.end(), more.begin(), more.end());
        return with_tail(head);
    };
    struct Case {
        const char* name;
        ColumnMenuInput in;
        std::vector<std::string> expected;
    };
    // These two need more than a type and a formula kind, so they are built ahead of the table.
    ColumnMenuInput enrichment = input(FieldType::text());
    enrichment.is_enrichment = true;
    enrichment.row_count = 7;
    ColumnMenuInput waterfall = input(FieldType::number());
    waterfall.is_waterfall = true;
    // The format counts leave out the current format. A default number column gets 3 notations, 10
    // currencies and 3 percent or short forms, which makes format[16]; a url column has four
    // choices and shows 3.
    const Case cases[] = {
        {"text", input(FieldType::text()),
         starting({"column-find-duplicates", "column-find-replace"})},
        {"number", input(FieldType::number()), starting({"column-find-duplicates", "format[16]"})},
        {"single select", input(FieldType::single_select({})),
         starting({"column-find-duplicates", "column-edit-options", "column-find-replace"})},
        {"multi select", input(FieldType::multi_select({})),
         starting({"column-find-duplicates", "column-edit-options"})},
        {"boolean", input(FieldType::boolean()), starting({})},
        {"json", input(FieldType::json()), starting({})},
        {"date", input(FieldType::date()), starting({"format[6]"})},
        {"url", input(FieldType::url()),
         starting({"column-find-duplicates", "column-find-replace", "format[3]"})},
        {"formula", input(formula(), ColumnFormulaKind::Formula),
         [&] {
             // The head has 4 entries, so the tail's first separator is at index 4 and its second
             // at index 8. Inserting at 8 puts the formula group between the filter and the freeze
             // entry, with its own separator in front and the tail's behind.
             auto v =
                 with_tail({"column-rename", "insert-right[12]", "insert-left[12]", "format[23]"});
             v.insert(v.begin() + 8,
                      {"-", "column-formula", "column-formula-duplicate", "column-formula-store"});
             return v;
         }()},
        {"source lookup", input(formula(), ColumnFormulaKind::SourceLookup),
         [&] {
             // No format submenu here, so the head has 3 entries and the tail's second separator
             // sits at index 7 instead of 8.
             auto v = with_tail({"column-rename", "insert-right[12]", "insert-left[12]"});
             v.insert(v.begin() + 7,
                      {"-", "column-formula", "column-formula-duplicate", "column-formula-store"});
             return v;
         }()},
        {"enrichment", enrichment,
         [&] {
             // Two groups go in at index 7, after the filter: the run submenu, then the edit
             // entry, each led by a separator. Although the type is text, the change-type,
             // duplicates and replace entries are absent.
             auto v = with_tail({"column-rename", "insert-right[12]", "insert-left[12]"});
             v.insert(v.begin() + 7, {"-", "column-run[5]", "-", "column-edit-enrichment"});
             return v;
         }()},
        {"waterfall", waterfall,
         [&] {
             // Unlike an enrichment, a waterfall keeps all the entries of its number type; its own
             // group comes last, after the delete entry.
             auto v = starting({"column-find-duplicates", "format[16]"});
             v.insert(v.end(), {"-", "column-edit-waterfall"});
             return v;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto menu = build_column_menu(c.in, {});
        EXPECT_EQ(shape(menu), c.expected);
        // Starts at 1 because each entry is compared with the one before it; the check after the
        // loop covers a separator in first place. Together they hold even when an optional group
        // is left out.
        for (std::size_t i = 1; i < menu.size(); ++i)
            EXPECT_FALSE(menu[i].separator && menu[i - 1].separator) << "at " << i;
        EXPECT_FALSE(menu.front().separator);
    }
}

TEST(ColumnMenu, LabelsIconsAndSubmenus) {
    auto menu = build_column_menu(input(FieldType::number()), {});
    // The change-type submenu never lists the column's own type.
    const auto* types = find(menu, "change-type");
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(find(types->submenu, "change-type-number"), nullptr);
    EXPECT_EQ(find(types->submenu, "change-type-json")->caption, "JSON");
    // Number formats carry no icon; date formats the calendar.
    const auto* formats = find(menu, "format");
    for (const auto& e : formats->submenu) EXPECT_EQ(e.icon, "") << e.id;
    auto date_menu = build_column_menu(input(FieldType::date()), {});
    for (const auto& e : find(date_menu, "format")->submenu) EXPECT_EQ(e.icon, "calendar");
    // The insert submenus list every type, then Formula and Enrichment, under their prefix.
    const auto* right = find(menu, "insert-right");
    const auto* left = find(menu, "insert-left");
    EXPECT_EQ(right->caption, "Insert 1 column right");
    EXPECT_EQ(left->caption, "Insert 1 column left");
    EXPECT_EQ(right->icon, "icons/plus.svg");
    // Positions are pinned on purpose: the types fill 0 to 9, Formula is 10 and Enrichment 11. The
    // ids carry the prefix of their side, so the same type has a different id in the right and
    // left submenus.
    EXPECT_EQ(right->submenu[1].id, "insert-right-number");
    EXPECT_EQ(left->submenu[6].id, "insert-left-single-select");
    EXPECT_EQ(right->submenu[10].id, "insert-right-formula");
    EXPECT_EQ(right->submenu[11].id, "insert-right-enrichment");
    // The destructive item.
    const auto* del = find(menu, "column-delete");
    EXPECT_TRUE(del->danger);
    EXPECT_EQ(del->icon, "icons/trash.svg");
    // Freeze labels and icons follow the frozen count.
    struct Freeze {
        std::size_t frozen;
        const char* label;
        const char* icon;
    };
    // The column stays at index 2 in all three cases, so the wording is decided by the frozen
    // count alone: 0 offers to freeze, 1 uses the singular and 3 the plural.
    for (const Freeze f : {Freeze{0, "Freeze column", "icons/pin.svg"},
                           Freeze{1, "Unfreeze column", "icons/pin-off.svg"},
                           Freeze{3, "Unfreeze columns", "icons/pin-off.svg"}}) {
        auto in = input(FieldType::text());
        in.frozen_count = f.frozen;
        auto m = build_column_menu(in, {});
        EXPECT_EQ(find(m, "column-freeze")->caption, f.label);
        EXPECT_EQ(find(m, "column-freeze")->icon, f.icon);
    }
    // A lookup formula reads "View source field" with the pencil.
    auto lookup = build_column_menu(input(formula(), ColumnFormulaKind::SourceLookup), {});
    EXPECT_EQ(find(lookup, "column-formula")->caption, "View source field");
    EXPECT_EQ(find(lookup, "column-formula")->icon, "icons/pencil.svg");
    // The run submenu of an enrichment column with seven rows.
    auto in = input(FieldType::text());
    in.is_enrichment = true;
    in.row_count = 7;
    auto run = find(build_column_menu(in, {}), "column-run");
    ASSERT_NE(run, nullptr);
}

TEST(SelectionMenu, FreezeItemOnlyForTheLeadingColumns) {
    struct Case {
        const char* name;
        std::vector<std::string> selected;
        std::size_t frozen;
        std::string first;
    };
    const std::vector<std::string> display = {"a", "b", "c", "d", "e"};
    // The selection counts as leading whatever order it was picked in: {"b", "a"} matches the
    // first two shown. {"b", "c"} skips "a", so the menu has no freeze entry and begins with the
    // move. The last case selects six ids while five are shown, which must not match a prefix or
    // read past the end of the display list.
    const Case cases[] = {
        {"first two, none frozen", {"b", "a"}, 0, "columns-freeze"},
        {"first two, three frozen", {"a", "b"}, 3, "columns-unfreeze"},
        {"not the leading ones", {"b", "c"}, 0, "columns-move-left"},
        {"more than shown", {"a", "b", "c", "d", "e", "f"}, 0, "columns-move-left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto menu = build_selection_menu({c.selected, display, c.frozen}, {});
        EXPECT_EQ(menu.front().id, c.first);
        for (const auto& e : menu) EXPECT_FALSE(e.separator);
        // The captions count the selected ids, not the shown ones: the last case reads "Delete 6
        // columns" although five are displayed.
        const auto n = std::to_string(c.selected.size());
        EXPECT_EQ(find(menu, "columns-delete")->caption, "Delete " + n + " columns\u2026");
        EXPECT_TRUE(find(menu, "columns-delete")->danger);
        EXPECT_EQ(find(menu, "columns-hide")->caption, "Hide " + n + " columns");
        EXPECT_EQ(find(menu, "columns-move-right")->caption, "Move " + n + " columns right");
    }
    EXPECT_EQ(build_selection_menu({{"a", "b"}, display, 0}, {}).front().caption,
              "Freeze 2 columns");
}

// Reduces the choices to their keys, keeping the order, so a whole list can be compared in one
// check.
std::vector<std::string> keys(const std::vector<FormatChoice>& choices) {
    std::vector<std::string> out;
    for (const auto& c : choices) out.push_back(c.key);
    return out;
}

TEST(FormatChoices, ListsByTypeInOrder) {
    const std::vector<std::string> currencies_usd = {"currency", "EUR", "GBP", "JPY", "CAD",
                                                     "AUD",      "MXN", "BRL", "CHF", "INR"};
    // The currencies sit between the notations and the percent forms. With USD preferred the
    // dollar leads them under the key "currency", while the others go by their codes.
    auto number_keys = [&](std::vector<std::string> head, std::vector<std::string> currencies) {
        head.insert(head.end(), currencies.begin(), currencies.end());
        head.insert(head.end(), {"percent", "percent-whole", "abbreviated"});
        return head;
    };
    // The default number format: "plain" is its own, so it is dropped; no cents choice.
    EXPECT_EQ(keys(format_choices_except_current(FieldType::number(), "USD")),
              number_keys({"decimal", "integer", "european"}, currencies_usd));
    // The preferred currency comes first.
    auto eur = field_format_choices(FieldType::number(), "EUR");
    // Indexes 0 to 3 are plain, decimal, integer and european, so the currencies start at 4.
    // Preferring EUR moves it there and pushes the dollar, "currency", to 5.
    EXPECT_EQ(keys(eur)[4], "EUR");
    EXPECT_EQ(keys(eur)[5], "currency");

    // A dollar format adds a cents choice at index 3, ahead of european. Its label names the
    // change it makes: from 0 decimals it reads "Show cents" and its type has 2 decimals, from 2
    // decimals it reads "Hide cents".
    model::NumberFormat dollars;
    dollars.currency = "$";
    dollars.decimals = 0;
    auto cents = field_format_choices(FieldType::number(dollars), "USD");
    EXPECT_EQ(cents[3].key, "cents");
    EXPECT_EQ(cents[3].label, "Show cents");
    EXPECT_EQ(cents[3].field_type.number_format().decimals, std::optional<std::uint8_t>(2));
    dollars.decimals = 2;
    EXPECT_EQ(field_format_choices(FieldType::number(dollars), "USD")[3].label, "Hide cents");
    // For the yen index 3 is european again: no cents choice is offered.
    model::NumberFormat yen;
    yen.currency = "\u00a5";
    EXPECT_EQ(field_format_choices(FieldType::number(yen), "USD")[3].key, "european");

    // The toggle works both ways under one key. From a european format it reads "Standard
    // notation", and its type also puts the symbol back in front of the number.
    model::NumberFormat european;
    european.currency = "\u20ac";
    european.separators = model::NumberSeparators::PeriodComma;
    european.currency_after = true;
    auto standard = field_format_choices(FieldType::number(european), "USD");
    const auto& toggle = *std::find_if(standard.begin(), standard.end(),
                                       [](const FormatChoice& c) { return c.key == "european"; });
    EXPECT_EQ(toggle.label, "Standard notation");
    EXPECT_FALSE(toggle.field_type.number_format().currency_after);
    auto plain_toggle = field_format_choices(FieldType::number(), "USD")[3];
    // rfind with position 0 is a starts-with test; it leaves the sample inside the brackets open.
    EXPECT_EQ(plain_toggle.label.rfind("European notation (", 0), 0u);

    // Dates.
    model::DateOptions no_time;
    EXPECT_EQ(keys(field_format_choices(FieldType::date(no_time), "")),
              (std::vector<std::string>{"iso", "us", "european", "friendly", "weekday",
                                        "weekday-short", "include-time"}));
    // With a time and a set format the list has 8 entries: the six date formats, the clock at
    // index 6 and the removal of the time at 7, where a date without time ends in "include-time".
    model::DateOptions timed;
    timed.include_time = true;
    timed.format = model::DateFormat::Iso;
    auto with_time = field_format_choices(FieldType::date(timed), "");
    EXPECT_EQ(keys(with_time),
              (std::vector<std::string>{"iso", "us", "european", "friendly", "weekday",
                                        "weekday-short", "clock", "date-only"}));
    EXPECT_EQ(with_time[6].label, "24-hour clock");
    EXPECT_EQ(with_time[7].conversion_label, std::optional<std::string>("Date only"));
    EXPECT_FALSE(with_time[7].field_type.date_options().format.has_value())
        << "Date only from iso leaves the format unset";
    // With the format unset the clock entry goes, so the 8 entries become 7 and "date-only" is
    // still last.
    timed.format.reset();
    EXPECT_EQ(keys(field_format_choices(FieldType::date(timed), "")).back(), "date-only");
    EXPECT_EQ(keys(field_format_choices(FieldType::date(timed), "")).size(), 7u) << "no clock";

    // URLs: four choices, each with a conversion label; the plain one is the current.
    auto urls = format_choices_except_current(FieldType::url(), "");
    EXPECT_EQ(keys(urls), (std::vector<std::string>{"url-clean", "url-domain", "url-linkedin"}));
    for (const auto& u : urls) EXPECT_TRUE(u.conversion_label.has_value());

    // Formulas.
    EXPECT_TRUE(field_format_choices(formula(model::FormulaResultType::Text), "").empty());
    EXPECT_TRUE(field_format_choices(formula(model::FormulaResultType::Boolean), "").empty());
    // A formula with a number result is offered number formats and date formats in one list. Both
    // kinds have a "european" entry, so the date one carries a prefix to keep the keys apart.
    // "computed" takes the lead and "plain" is not listed.
    auto f = keys(field_format_choices(formula(model::FormulaResultType::Number), "USD"));
    EXPECT_EQ(f.front(), "computed");
    EXPECT_EQ(std::count(f.begin(), f.end(), "plain"), 0);
    EXPECT_EQ(std::count(f.begin(), f.end(), "date-european"), 1);
    EXPECT_EQ(std::count(f.begin(), f.end(), "date-only"), 0);
    EXPECT_EQ(f.back(), "include-time");

    for (const auto& t : {FieldType::text(), FieldType::boolean(), FieldType::json(),
                          FieldType::email(), FieldType::phone(), FieldType::single_select({})})
        EXPECT_TRUE(field_format_choices(t, "USD").empty());
}

TEST(ConversionPreviewText, CountsAndSamples) {
    using model::CellValue;
    using model::ConversionExample;
    using model::ConversionOutcome;
    auto converted = [](std::string from, double to) {
        return ConversionExample{"rec", CellValue::text(from),
                                 ConversionOutcome::converted(CellValue::number(to))};
    };
    auto emptied = [](std::string from) {
        return ConversionExample{"rec", CellValue::text(from), ConversionOutcome::dropped()};
    };
    struct Case {
        const char* name;
        model::ConversionReport report;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing", {{}, 0, 0, 4}, "No values to convert."},
        {"one converts",
         {{converted("12", 12)}, 1, 0, 0},
         "1 value convert. 12 \u2192 12. Undo restores them."},
        {"only emptied",
         {{emptied("x"), emptied("y")}, 0, 2, 0},
         "2 values become empty. x \u2192 empty, y \u2192 empty. Undo restores them."},
        {"both, three samples shown",
         {{emptied("n/a"), converted("1", 1), converted("2.5", 2.5), converted("3", 3)}, 3, 1, 0},
         "3 values convert, 1 becomes empty. n/a \u2192 empty, 1 \u2192 1, 2.5 \u2192 2.5. Undo "
         "restores them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conversion_preview_text(c.report), c.expected);
    }
}

// The first type is the one the column has now, and the count comes from its choices; the target
// is passed empty. Going from multi to single adds the clause about cells with several values,
// since a single select holds one.
TEST(SelectChoicesNote, OnlyBetweenTheSelectTypes) {
    model::SelectConfig four;
    for (int i = 0; i < 4; ++i)
        four.choices.push_back({{}, "choice_" + std::to_string(i), "C" + std::to_string(i)});
    model::SelectConfig one;
    one.choices.push_back({{}, "choice_a", "A"});
    EXPECT_EQ(select_choices_note(FieldType::multi_select(four), FieldType::single_select({})),
              "Its 4 choices are kept; a cell with several keeps its first.");
    EXPECT_EQ(select_choices_note(FieldType::single_select(one), FieldType::multi_select({})),
              "Its 1 choice is kept.");
    EXPECT_EQ(select_choices_note(FieldType::text(), FieldType::multi_select({})), std::nullopt);
}

TEST(MoveSelectedColumns, MovesTheSelectionAsOneBlock) {
    struct Case {
        const char* name;
        std::vector<std::string> visible, selected;
        bool left;
        std::optional<std::vector<std::string>> expected;
    };
    using V = std::vector<std::string>;
    // The selected columns close up and keep their order. With b and d of a to e, left gives b d a
    // c e and right gives a c e b d. The result is nullopt when there is nothing to do: the block
    // is already at that edge, or no selected id is visible.
    const Case cases[] = {
        {"apart, left", {"a", "b", "c", "d", "e"}, {"b", "d"}, true, V{"b", "d", "a", "c", "e"}},
        {"apart, right", {"a", "b", "c", "d", "e"}, {"b", "d"}, false, V{"a", "c", "e", "b", "d"}},
        {"at the left edge", {"a", "b", "c"}, {"a", "b"}, true, std::nullopt},
        {"right of the edge", {"a", "b", "c"}, {"a", "b"}, false, V{"c", "a", "b"}},
        {"at the right edge", {"a", "b", "c"}, {"c"}, false, std::nullopt},
        {"nothing selected", {"a", "b"}, {"z"}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moved_visible_order(c.visible, c.selected, c.left), c.expected);
    }
}

// Widths are kept between 44 and 1200, so 30.4 comes out as 44 and 1500 as 1200. Inside the bounds
// 120.5 rounds up to 121 and 120.4 down to 120.
TEST(LayoutWidth, RoundsHalfUpWithinTheStoredBounds) {
    EXPECT_EQ(layout_width(30.4f), 44u);
    EXPECT_EQ(layout_width(1500.0f), 1200u);
    EXPECT_EQ(layout_width(120.5f), 121u);
    EXPECT_EQ(layout_width(120.4f), 120u);
}

}  // namespace
}  // namespace zevadev::app
