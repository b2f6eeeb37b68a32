/*
 * Checks the conversion between the formula text shown to people, with labels in braces, and the
 * stored text, with field ids in braces, then two helpers for text being typed: the query at the
 * cursor and the chip for a braced span. Both conversions use one list of sources with awkward
 * labels: one shared by two fields, one holding a closing brace, and a derived source that is
 * stored as a whole lookup call. Display text is also converted back, so the two directions have
 * to agree on what they leave alone. Positions are byte offsets.
 */
#include "shell/table/formula/formula_text.hpp"

#include <gtest/gtest.h>

#include "shell/ui/reference_chips.hpp"

namespace zevadev::app {
namespace {

const std::vector<FormulaSource> kSources = {
    {"fld_rev", "Revenue", std::nullopt, std::nullopt},
    {"fld_cost", "Cost", std::nullopt, std::nullopt},
    {"fld_a", "Twin", std::nullopt, std::nullopt},
    {"fld_b", "Twin", std::nullopt, std::nullopt},
    {"fld_q", "Revenue}Q1", std::nullopt, std::nullopt},
    {"src_city", "Company \u2192 city", "fld_company", "JSON_LOOKUP({fld_company}, \"/city\")"},
};

TEST(FormulaStoredText, ConvertsOnlyReferenceSpans) {
    struct Case {
        const char* name;
        const char* display;
        const char* stored;
        std::vector<std::string> refs;
    };
    // The ids come out once each, in order of first use: {fld_rev} + {Revenue} lists fld_rev a
    // single time. A derived source lists the field it reads, fld_company, and not its own
    // src_city. Text left as it is, such as the ambiguous {Twin}, adds no id.
    const Case cases[] = {
        {"labels", "{Revenue} - {Cost}", "{fld_rev} - {fld_cost}", {"fld_rev", "fld_cost"}},
        {"ids and repeats", "{fld_rev} + {Revenue}", "{fld_rev} + {fld_rev}", {"fld_rev"}},
        {"unknown stays", "{Nope} + 1", "{Nope} + 1", {}},
        {"a shared label is neither", "{Twin}", "{Twin}", {}},
        {"the id of a twin", "{fld_b}", "{fld_b}", {"fld_b"}},
        {"a derived source",
         "UPPER({Company \u2192 city})",
         "UPPER(JSON_LOOKUP({fld_company}, \"/city\"))",
         {"fld_company"}},
        {"unclosed and empty braces stay", "{Revenue + {}", "{Revenue + {}", {}},
        {"case matters", "{revenue}", "{revenue}", {}},
        // A string literal is text: its braces are not references and the constant stays.
        {"braces inside a string",
         "CONCAT(\"{Revenue}\", {Cost})",
         "CONCAT(\"{Revenue}\", {fld_cost})",
         {"fld_cost"}},
        // A label holding a brace is written by its id.
        {"a label with a brace, by id", "{fld_q} * 2", "{fld_q} * 2", {"fld_q"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = formula_stored_text(c.display, kSources);
        EXPECT_EQ(stored.text, c.stored);
        EXPECT_EQ(stored.referenced_field_ids, c.refs);
    }
}

TEST(FormulaDisplayText, ShowsLabelsAndKeepsTheRest) {
    struct Case {
        const char* name;
        const char* stored;
        const char* display;
    };
    // Revenue}Q1 has to show as {fld_q}: written as a label, its first closing brace would end the
    // reference early and it would read back as {Revenue}, another field.
    const Case cases[] = {
        {"ids", "{fld_rev} - {fld_cost}", "{Revenue} - {Cost}"},
        {"unknown ids stay", "{fld_gone} + 1", "{fld_gone} + 1"},
        {"a derived source's stored form", "UPPER(JSON_LOOKUP({fld_company}, \"/city\"))",
         "UPPER({Company \u2192 city})"},
        {"unclosed brace", "{fld_rev + 1", "{fld_rev + 1"},
        {"braces inside a string", "\"{fld_rev}\" & {fld_rev}", "\"{fld_rev}\" & {Revenue}"},
        {"a label with a brace shows its id", "{fld_q}", "{fld_q}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formula_display_text(c.stored, kSources), c.display);
        // Both ways round.
        EXPECT_EQ(formula_stored_text(formula_display_text(c.stored, kSources), kSources).text,
                  c.stored);
    }
}

TEST(FieldQueryAtCursor, FindsTheQueryAfterTheLastTrigger) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t cursor;
        char trigger;
        // The query and the offset of the trigger character before it, or nothing when no query is
        // open.
        std::optional<std::pair<std::string, std::size_t>> expected;
    };
    using Q = std::pair<std::string, std::size_t>;
    // In "1 + {Rev" the brace is at 4 and the text up to the cursor at 8 gives "Rev". A closing
    // brace or a line break after the trigger ends the query. The é takes bytes 1 and 2, so a
    // cursor at 2 would split it and finds nothing.
    const Case cases[] = {
        {"letters after a brace", "1 + {Rev", 8, '{', Q{"Rev", 4}},
        {"empty right after the brace", "{Revenue} + {", 13, '{', Q{"", 12}},
        {"closed reference then text", "{Revenue} + 1", 13, '{', std::nullopt},
        {"no trigger", "1 + 2", 5, '{', std::nullopt},
        {"cursor at the start", "{a", 0, '{', std::nullopt},
        {"a line break", "{Re\nv", 5, '{', std::nullopt},
        {"mid character", "{\u00e9", 2, '{', std::nullopt},
        {"the mention trigger", "Write to @Comp", 14, '@', Q{"Comp", 9}},
        {"a brace in a mention", "@a{b", 4, '@', std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(field_query_at_cursor(c.text, c.cursor, c.trigger), c.expected);
    }
}

TEST(ReferenceChipForSpan, CoversExactlyAReference) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t start, end;
        std::optional<std::string> display;  // none: no chip
        std::string label;
    };
    // The end is exclusive: {Revenue} covers 2 to 11. A final ! stays in display but leaves the
    // label, unless a space comes before it, which means no chip at all. A path is labelled by its
    // last segment that isn't empty, so address/city/ gives "city". An empty pair still makes a
    // chip, with an empty display.
    const Case cases[] = {
        {"a name", "x {Revenue} y", 2, 11, "Revenue", "Revenue"},
        {"required", "{Company!}", 0, 10, "Company!", "Company"},
        {"space before the mark", "{Company !}", 0, 11, std::nullopt, ""},
        {"empty pair", "{}", 0, 2, "", ""},
        {"not braced", "Revenue", 0, 7, std::nullopt, ""},
        {"a path label", "{Company \u2192 address/city/}", 0, 27, "Company \u2192 address/city/",
         "city"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chip = reference_chip_for_span(c.text, c.start, c.end);
        ASSERT_EQ(chip.has_value(), c.display.has_value());
        if (!chip) continue;
        EXPECT_EQ(chip->display, *c.display);
        EXPECT_EQ(chip->text, c.text.substr(c.start, c.end - c.start));
        EXPECT_EQ(chip->label, c.label);
        EXPECT_EQ(chip->start, c.start);
    }
}

}  // namespace
}  // namespace zevadev::app
