// The tables home's grouping by recency, its search and the "time since" texts.
#include "shell/table/tables_home.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

constexpr std::int64_t kDay0 = 1'780'000'000'000;  // a local midnight, for the cases below
constexpr std::int64_t kDay = 86'400'000;

storage::TableListEntry table(std::string id, std::string name, std::int64_t updated) {
    storage::TableListEntry t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.updated_at_utc_ms = updated;
    return t;
}

// "label: id id | label: id"
std::string shown(const std::vector<RecencyGroup>& groups) {
    // A group is printed with its label even when it has no entries, so an empty text means that
    // there was no group at all.
    std::string out;
    for (const auto& g : groups) {
        if (!out.empty()) out += " | ";
        out += g.label + ":";
        for (const auto* e : g.entries) out += " " + e->id;
    }
    return out;
}

TEST(TablesHome, GroupsByRecencyAtTheBoundaries) {
    // The limits count from local midnight and include their own edge: exactly 7 days before it is
    // still "Past 7 days", one millisecond earlier is "Past 30 days". A time in the future falls
    // under "Today", and newer tables come first within a group.
    const std::vector<storage::TableListEntry> tables = {
        table("midnight", "A", kDay0),
        table("before-midnight", "B", kDay0 - 1),
        table("seven-days", "C", kDay0 - 7 * kDay),
        table("seven-days-1", "D", kDay0 - 7 * kDay - 1),
        table("thirty-days", "E", kDay0 - 30 * kDay),
        table("thirty-days-1", "F", kDay0 - 30 * kDay - 1),
        table("future", "G", kDay0 + 5 * 60'000),
    };
    EXPECT_EQ(shown(group_tables(tables, "", std::nullopt, kDay0)),
              "Today: future midnight | Past 7 days: before-midnight seven-days | Past 30 days: "
              "seven-days-1 thirty-days | Older: thirty-days-1");
}

TEST(TablesHome, SearchAndRecencyFilter) {
    const std::vector<storage::TableListEntry> tables = {
        table("t1", "sales report", kDay0 + 10), table("t2", "Q3 SALES", kDay0 + 10),
        table("t3", "Leads", kDay0 - 40 * kDay), table("t4", "Ünïcode Straße", kDay0 + 1)};
    struct Case {
        const char* name;
        const char* query;
        std::optional<std::string> recency;
        const char* expected;
    };
    // Spaces around the query are dropped and case is ignored beyond ASCII, so "ÜNÏ" finds
    // "Ünïcode". Nothing else is loosened: "sales-report" does not match "sales report". The
    // recency filter names a group by its label and applies without a query too.
    const Case cases[] = {
        {"equal times keep list order", "  Sales ", std::nullopt, "Today: t1 t2"},
        {"only spaces is no query", "   ", std::nullopt, "Today: t1 t2 t4 | Older: t3"},
        {"full lower-casing", "ÜNÏ", std::nullopt, "Today: t4"},
        {"plain substring only", "sales-report", std::nullopt, ""},
        {"filter keeps one group", "", std::string("Older"), "Older: t3"},
        {"filter with nothing in it", "", std::string("Past 7 days"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(group_tables(tables, c.query, c.recency, kDay0)), c.expected) << c.name;
}

TEST(TablesHome, TimeSinceTruncatesToOneUnit) {
    const std::int64_t now = kDay0;
    struct Case {
        std::int64_t ago;
        const char* text;
    };
    // The value is cut, not rounded, so 59,999 ms is still "0m" and one millisecond less than an
    // hour is "59m". Days are the largest unit, as 400 of them show, and a time in the future
    // gives "0m" rather than a negative number.
    const Case cases[] = {{59'999, "0m"},      {3'599'999, "59m"}, {3'600'000, "1h"},
                          {86'399'999, "23h"}, {86'400'000, "1d"}, {400 * kDay, "400d"},
                          {-5 * 60'000, "0m"}};
    for (const auto& c : cases) EXPECT_EQ(time_since(now, now - c.ago), c.text) << c.ago;
}

}  // namespace
}  // namespace zevadev::app
