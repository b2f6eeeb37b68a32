/*
 * Checks the text that goes into exports: cells that a spreadsheet would take for formulas, CSV
 * quoting, the short form of enrichment cells, and file names. Each function is tried alone on
 * plain strings.
 */
#include "zevadev/query/export_text.hpp"

#include <gtest/gtest.h>

namespace zevadev::query {
namespace {

TEST(ExportText, FormulaGuard) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A leading sign is kept when the text reads as a number or a phone number, but -1+1 gets a
    // quote because it calculates. The zero-width space is dropped before the check, so it cannot
    // hide the equals sign.
    const Case cases[] = {
        {"=SUM(A1)", "'=SUM(A1)"},
        {"@home", "'@home"},
        {"\u200b=1", "'=1"},
        {"\t1", "'\t1"},
        {"\uff1d1", "'\uff1d1"},
        {"-12.5", "-12.5"},
        {"+3", "+3"},
        {"1.2.3", "1.2.3"},
        {"+1 (555) 123-4567", "+1 (555) 123-4567"},
        {"-1+1", "'-1+1"},
        {"-5 - 3", "'-5 - 3"},
        {"-", "'-"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(neutralize_formula_text(c.in, false), c.out) << c.in;
    EXPECT_EQ(neutralize_formula_text("=SUM(A1)", true), "=SUM(A1)");
}

TEST(ExportText, CsvQuotingAndEnrichmentCells) {
    std::string out;
    // The field is added to the end of out. Inner quotes are doubled and the line break stays
    // inside the quotes.
    push_csv_field(out, "say \"hi\", then\nleave");
    EXPECT_EQ(out, "\"say \"\"hi\"\", then\nleave\"");

    const std::string long_label(121, 'x');
    const std::string long_display = R"({"_zevadev_display":{"label":")" + long_label + R"("}})";
    struct Case {
        std::string stored;
        std::string out;
    };
    // The label of an error or a display is used first, then a whole http_status, then the stored
    // text unchanged. A blank label or one of 121 characters does not count.
    const Case cases[] = {
        {R"({"_zevadev_error":{"class":"rate_limited","label":"Rate limited","message":"slow down"}})",
         "Rate limited"},
        {R"({"_zevadev_display":{"label":"Acme Inc"},"value":1})", "Acme Inc"},
        {long_display, long_display},
        {R"({"_zevadev_display":{"label":"  "},"http_status":404})", "404"},
        {R"({"http_status":404})", "404"},
        {R"({"http_status":4.5})", R"({"http_status":4.5})"},
        {"hello", "hello"},
        {"[1,2]", "[1,2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(enrichment_cell_export_text(c.stored), c.out) << c.stored;
}

TEST(ExportText, FileNames) {
    struct Case {
        const char* table;
        bool json;
        const char* out;
    };
    // Reserved device names get an underscore before the first dot in any letter case; com10 is
    // not reserved. Underscores at the ends are trimmed, and a name with nothing left becomes
    // table.
    const Case cases[] = {
        {"Q3 report (final)", false, "Q3_report__final.csv"},
        {"aux", false, "aux_.csv"},
        {"con.backup", true, "con_.backup.json"},
        {"COM7", false, "COM7_.csv"},
        {"com10", false, "com10.csv"},
        {"***", false, "table.csv"},
        {"Übersicht", false, "bersicht.csv"},
        {"a.b.c", true, "a.b.c.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(export_file_name(c.table, c.json), c.out) << c.table;
}

}  // namespace
}  // namespace zevadev::query
