// Prompt inputs: which fields and paths can be mentioned, what the popup lists for a query, what
// choosing writes into the text, how placeholders become chips and how a chip flips required.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/method_form/field_chips.hpp"
#include "shell/table/enrichment/method_form/mentions.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::app {
namespace {

// Stands between a field's label and its path, spaces included, both in candidate labels and in
// the text a placeholder holds.
const std::string kArrow = " \u2192 ";

// Paths are given whole from the root of the value, not relative to the parent node, so a child of
// "/address" is written "/address/city".
JsonPathNode node(std::string key, std::string path, std::vector<JsonPathNode> children = {}) {
    return {std::move(key), std::move(path), std::move(children), std::nullopt};
}

std::vector<std::string> labels(const std::vector<MentionCandidate>& c) {
    std::vector<std::string> out;
    for (const auto& m : c) out.push_back(m.label);
    return out;
}

// Makes a multi-line input and fills it through chips_for_text, so placeholders already in the
// text start out as chips, as the choosing and toggling tests need.
ui::Entity<ui::TextInput> prompt(const std::string& text) {
    ui::TextInput::Options options;
    options.multiline = true;
    auto input = ui::make_entity<ui::TextInput>(options);
    input.update([&](ui::TextInput& t, ui::EntityContext& cx) {
        set_text_with_chips(t, chips_for_text(text), cx);
    });
    return input;
}

std::string text_of(const ui::Entity<ui::TextInput>& input) {
    return input.read([](const ui::TextInput& t) { return t.text(); });
}

TEST(MentionCandidates, FieldsThenTheirPathsDepthFirstAndNoBracedNames) {
    // "Price {USD}" has braces in its name, which would clash with the braces of a placeholder. It
    // is left out along with its path "/amount", though the map below has an entry for it.
    const std::vector<FieldChoice> fields = {
        {"fld_co", "Company"}, {"fld_usd", "Price {USD}"}, {"fld_em", "Email"}};
    const std::map<std::string, std::vector<JsonPathNode>> paths = {
        {"fld_co",
         {node("address", "/address", {node("city", "/address/city")}),
          node("items", "/items", {node("0", "/items/0")})}},
        {"fld_usd", {node("amount", "/amount")}},
    };
    const auto candidates = mention_candidates(fields, paths);
    EXPECT_EQ(labels(candidates),
              (std::vector<std::string>{
                  "Company", "Company" + kArrow + "/address", "Company" + kArrow + "/address/city",
                  "Company" + kArrow + "/items", "Company" + kArrow + "/items/0", "Email"}));
    // The label is what the user reads, "Company → /address/city"; the token names the same place
    // by field id, with the path joined straight on and no arrow.
    EXPECT_EQ(candidates[2].token, "fld_co/address/city");
    EXPECT_EQ(candidates[2].field_id, "fld_co");

    // The popup: lower-cased containment, at most 50, in list order.
    struct Case {
        const char* query;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"city", {"Company" + kArrow + "/address/city"}},
        {"CITY", {"Company" + kArrow + "/address/city"}},
        {"MAI", {"Email"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // The caller lower-cases the query before handing it over; the "CITY" and "MAI" rows
        // depend on that.
        for (const auto* m : mention_matches(candidates, model::unicode_lower(c.query)))
            got.push_back(m->label);
        EXPECT_EQ(got, c.labels) << c.query;
    }
    // Letters beyond ASCII are lower-cased too, in names and in paths.
    const auto accented =
        mention_candidates({{"fld_st", "STRASSE ÖST"}}, {{"fld_st", {node("Ä", "/ÄRA")}}});
    EXPECT_EQ(mention_matches(accented, model::unicode_lower("Öst")).size(), 2u);
    EXPECT_EQ(mention_matches(accented, model::unicode_lower("/ära")).size(), 1u);

    // An empty query matches everything, so only the limit cuts the list: of Field 0 to Field 59,
    // the first fifty end at Field 49.
    std::vector<FieldChoice> many;
    for (int i = 0; i < 60; ++i)
        many.push_back({"f" + std::to_string(i), "Field " + std::to_string(i)});
    const auto sixty = mention_candidates(many, {});
    const auto shown = mention_matches(sixty, "");
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(shown.back()->label, "Field 49");
}

TEST(MentionCandidates, ThePopupFollowsAnUnclosedBraceBeforeTheCaret) {
    struct Case {
        const char* text;
        std::size_t caret;
        std::optional<MentionMenu> menu;
    };
    // A menu holds the input's key, the text from the brace to the caret and the byte offset of
    // the brace. In "Write to {comp" the brace is byte 9 and the caret 14, which leaves "comp" as
    // the query. In "{a} {b" the closed first placeholder is passed over and the brace at byte 4
    // counts. A closing brace rules the popup out even when it stands after the caret, as in
    // "{Comp}" with the caret at 5.
    const Case cases[] = {
        {"Write to {comp", 14, MentionMenu{"input", "comp", 9}},
        {"Write to {", 10, MentionMenu{"input", "", 9}},
        {"{Company} and", 13, std::nullopt},  // closed before the caret
        {"{Comp}", 5, std::nullopt},          // inside a closed placeholder
        {"{Co\nmore", 8, std::nullopt},       // another line
        {"no brace", 8, std::nullopt},
        {"{a} {b", 6, MentionMenu{"input", "b", 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mention_at_caret("input", c.text, c.caret), c.menu) << c.text;
}

TEST(MentionChoice, ReplacesTheTriggerAndQueryOrTheSelectionWithAnOptionalChip) {
    // "{" typed at byte 10 and followed by "comp": bytes 10 to 15 become the placeholder.
    auto input = prompt("Write to: {comp please");
    EnrichmentSidebar sidebar;
    auto form = std::make_unique<MethodForm>();
    form->mention_menu = MentionMenu{"input", "comp", 10};
    sidebar.form = std::move(form);
    choose_mention(sidebar, input, "Company", {10, 15}, nullptr);
    EXPECT_EQ(text_of(input), "Write to: {Company} please");
    // Choosing also closes the popup. The form now belongs to the sidebar, so it is read back from
    // there, not from the moved-from pointer.
    EXPECT_FALSE(std::get<std::unique_ptr<MethodForm>>(sidebar.form)->mention_menu.has_value());
    const auto chips = input.read([](const ui::TextInput& t) { return t.chips(); });
    ASSERT_EQ(chips.size(), 1u);
    // Spans are in bytes with the end left out: "{Company}" is 9 bytes, so it runs from 10 to 19.
    EXPECT_EQ(chips[0].start, 10u);
    EXPECT_EQ(chips[0].end, 19u);

    // The menu: the selection is replaced; with none the chip goes in at the caret.
    auto selected = prompt("Hello big world");
    selected.update([](ui::TextInput& t, ui::EntityContext& cx) {
        // Bytes 6 to 9 are "big"; the spaces on both sides are outside the selection and stay.
        t.select(6, 9);
        insert_chip_at_selection(t, "Company" + std::string(" \u2192 /hq"), cx);
    });
    EXPECT_EQ(text_of(selected), "Hello {Company \u2192 /hq} world");
    // Nothing is selected here, and filling the input has left the caret at the end of "Hi ".
    auto caret = prompt("Hi ");
    caret.update(
        [](ui::TextInput& t, ui::EntityContext& cx) { insert_chip_at_selection(t, "Email", cx); });
    EXPECT_EQ(text_of(caret), "Hi {Email}");
}

TEST(FieldChips, WhatAChipShowsAndSays) {
    struct Case {
        const char* content;
        bool required;
        const char* short_text;
        std::string tooltip;
        const char* accessible;
    };
    const std::string req = "\nRequired: rows where this is empty are skipped (no charge)";
    // The short text is what follows the last slash of the path, or the field's name when there is
    // no path. The tooltip lists the field and the path's parts and skips empty parts, so "//a"
    // and "/a/" both read "Company › a". The accessible label is built from the short text, not
    // from the tooltip.
    const Case cases[] = {
        {"Company", true, "Company", "Company" + req, "Company: required"},
        {"Company \u2192 /address/city", false, "city", "Company \u203a address \u203a city",
         "city: optional"},
        {"Company \u2192 //a", false, "a", "Company \u203a a", "a: optional"},
        {"Company \u2192 /a/", false, "", "Company \u203a a", ": optional"},
    };
    for (const auto& c : cases) {
        const FieldChip chip = chip_for_placeholder(c.content, c.required);
        // The source is the exact placeholder text, with "!" just before the closing brace when it
        // is required.
        EXPECT_EQ(chip.source, std::string("{") + c.content + (c.required ? "!" : "") + "}");
        EXPECT_EQ(chip.short_text, c.short_text) << c.content;
        EXPECT_EQ(field_chip_tooltip(chip), c.tooltip) << c.content;
        EXPECT_EQ(field_chip_accessible_label(chip), c.accessible) << c.content;
    }

    // One chip per valid placeholder, labelled with its short text; an invalid template none.
    const auto with = chips_for_text("Hi {Name!}, see {Co \u2192 /a/b} {x");
    EXPECT_TRUE(with.chips.empty());  // the unclosed brace makes the template invalid
    const auto valid = chips_for_text("Hi {Name!}, see {Co \u2192 /a/b}");
    ASSERT_EQ(valid.chips.size(), 2u);
    // "Hi " takes bytes 0 to 3 and "{Name!}" seven more, so the chip spans 3 to 10. The "!"
    // belongs to the span but not to the label.
    EXPECT_EQ(valid.chips[0], (ui::Chip{3, 10, "Name"}));
    EXPECT_EQ(valid.chips[1].label, "b");

    // Never wider than 200 px, whatever the text or the room.
    const ui::ChipRenderer renderer = field_chip_renderer({}, nullptr);
    ui::ChipDraw draw;
    const std::string long_source = "{" + std::string(300, 'x') + "}";
    draw.source = long_source;
    draw.max_width = 1000;
    // A fixed 7 px for each byte keeps the result independent of fonts. Three hundred letters
    // measure 2100 px, far beyond both limits tried below.
    const auto measure = [](std::string_view s) { return 7.0 * static_cast<double>(s.size()); };
    EXPECT_EQ(renderer.width(draw, measure, 16), 200);
    // With less room than the 200 px cap, the room decides.
    draw.max_width = 120;
    EXPECT_EQ(renderer.width(draw, measure, 16), 120);
}

TEST(FieldChips, AChipShowsItsFieldsIconOrTheBraces) {
    const std::vector<FieldChoice> fields = {{"fld_co", "Company"}, {"fld_em", "Email"}};
    // Icons are keyed by field id while a chip holds the label, so the label has to be looked up
    // among the fields first. That is why "company", which matches no label, falls back to the
    // braces.
    const FieldIcons icons = {{"fld_co", "building-2"}};
    struct Case {
        const char* content;
        const char* icon;
    };
    const Case cases[] = {
        {"Company", "building-2"},
        {"Company \u2192 /address/city", "building-2"},  // the field part names the field
        {"Email", "braces"},                             // a field without an icon
        {"Unknown", "braces"},
        {"company", "braces"},  // names match exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(field_chip_icon(chip_for_placeholder(c.content, false), fields, &icons), c.icon)
            << c.content;
    // Without an icon map even Company, which has an icon in the cases above, gets the braces.
    EXPECT_EQ(field_chip_icon(chip_for_placeholder("Company", true), fields, nullptr), "braces");
}

TEST(FieldChips, ClickingAChipFlipsRequired) {
    struct Case {
        const char* text;
        std::size_t start, end;
        std::optional<std::string> flipped;
    };
    // The span must match a whole placeholder, end left out: in "a {X} b {Y!}" the second one is
    // bytes 8 to 12, and only that one changes. Spaces inside the braces are dropped on rewriting,
    // so the 13 bytes of "{ Company ! }" become "{Company}".
    const Case cases[] = {
        {"{Company}", 0, 9, "{Company!}"},     {"{Company!}", 0, 10, "{Company}"},
        {"{ Company ! }", 0, 13, "{Company}"}, {"a {X} b {Y!}", 8, 12, "a {X} b {Y}"},
        {"{Company}", 1, 9, std::nullopt},  // no placeholder has that span
        {"{!}", 0, 3, std::nullopt},        // no name to keep
    };
    for (const auto& c : cases)
        EXPECT_EQ(toggled_required_text(c.text, c.start, c.end), c.flipped) << c.text;

    auto input = prompt("Use {Company} now");
    // "{Company}" starts at byte 4 and ends at 13. The added "!" moves the end to 14, both in the
    // text and in the input's chips, so the second click has to pass 14: a stale span matches no
    // placeholder.
    toggle_chip_required(input.downgrade(), 4, 13);
    EXPECT_EQ(text_of(input), "Use {Company!} now");
    EXPECT_EQ(input.read([](const ui::TextInput& t) { return t.chips(); }).front().end, 14u);
    toggle_chip_required(input.downgrade(), 4, 14);
    EXPECT_EQ(text_of(input), "Use {Company} now");
}

}  // namespace
}  // namespace zevadev::app
