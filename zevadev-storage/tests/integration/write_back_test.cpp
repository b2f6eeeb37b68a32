/*
 * Checks the planning half of a write-back, which works on plain values: write_back_rows receives
 * the sent items together with a snapshot of the target's links, matches, current cells and record
 * count. It returns a plan of creations, updates, new row links and a summary for each source, and
 * the tests inspect that plan without a store. For each item the plan has to settle which target
 * row it belongs to before it can decide which cells differ. The cell comparison and the
 * conversion of a value to a field's type are also tested alone, through cells_to_write and
 * fit_mapped_value.
 */
#include "zevadev/storage/integration/write_back.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::StorageError;
namespace json = platform::json;

const std::vector<Field> kFields = {{"f_name", "name", "Name", FieldType::text()},
                                    {"f_domain", "domain", "Domain", FieldType::url()},
                                    {"f_size", "size", "Size", FieldType::number()}};

// The key tells apart several items of one source record. Links and matches are looked up by the
// pair of source record id and this key, so tests that send one item per record use an empty key
// on both sides.
SendItem item(std::string key, SendCells values) { return {std::move(key), std::move(values)}; }

// By default there is no match field and differing cells are replaced. Passing true protects cells
// that already hold a value.
SendPlanRequest request(bool fill_empty = false, std::optional<std::string> match = {}) {
    return {"table_t", std::move(match), fill_empty};
}

// Both lookups are dereferenced unchecked, so the summary must hold key as an unsigned whole
// number.
std::uint64_t member(const json::Value& summary, const char* key) {
    return *summary.find(key)->as_u64();
}

std::vector<std::string> record_ids(const json::Value& summary) {
    std::vector<std::string> out;
    for (const auto& id : summary.find("record_ids")->items()) out.push_back(id.as_string());
    return out;
}

TEST(WriteBackRows, SummariesOfEmptyAndLongLists) {
    std::vector<SendItem> items;
    // Twelve items are two more than the ten ids a summary lists, and distinct keys keep them
    // apart as twelve links.
    for (int i = 0; i < 12; ++i) {
        items.push_back(item("k" + std::to_string(i), {{"f_name", CellValue::text("n")}}));
    }
    // The number closing each source is its count of skipped items: the 3 given for rec_empty
    // comes back as "skipped":3. That source has no items, so its status is unchanged.
    auto plan = write_back_rows(request(), kFields,
                                {{"rec_empty", {}, 3}, {"rec_list", std::move(items), 0}}, {});
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->summaries.size(), 2u);
    std::string text;
    json::write_compact(plan->summaries[0].second, text);
    EXPECT_EQ(text,
              R"({"status":"unchanged","target_table_id":"table_t","sent":0,"created":0,)"
              R"("updated":0,"unchanged":0,"skipped":3,"record_ids":[]})");
    const json::Value& list = plan->summaries[1].second;
    EXPECT_EQ(list.find("status")->as_string(), "created");
    EXPECT_EQ(member(list, "sent"), 12u);
    EXPECT_EQ(member(list, "created"), 12u);
    // The counters cover all 12 items, but the id list stops at ten. The loop below shows that
    // those are the first ten creations, in plan order.
    ASSERT_EQ(record_ids(list).size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(record_ids(list)[i], plan->creations[i].record_id);
        EXPECT_EQ(plan->creations[i].table_id, "table_t");
        EXPECT_EQ(plan->creations[i].record_id.rfind("record_", 0), 0u);
    }
    // Rows beyond the tenth still get their links; the cut applies to the summary alone.
    EXPECT_EQ(plan->row_links.size(), 12u);
    EXPECT_EQ(plan->fields.size(), kFields.size());
}

TEST(WriteBackRows, RerunAgainstTheLinkedRow) {
    // Two entries are needed for a usable link: the link itself, and a current_cells entry for the
    // row it names, which marks that row as live.
    SendTargets targets;
    targets.row_links[{"rec_a", ""}] = "record_x";
    targets.current_cells["record_x"] = {{"f_name", CellValue::text("Acme")},
                                         {"f_size", CellValue::number(5)}};
    struct Case {
        const char* name;
        SendCells values;
        const char* status;
        SendCells update;
    };
    // An update carries just the cells that differ: with Acme and 5 stored, sending Acme and 6
    // writes f_size alone. The kind of a value is part of the comparison, so text 5 replaces
    // number 5.
    const std::vector<Case> cases = {
        {"identical", {{"f_name", CellValue::text("Acme")}, {"f_size", CellValue::number(5)}},
         "unchanged", {}},
        {"one changed", {{"f_name", CellValue::text("Acme")}, {"f_size", CellValue::number(6)}},
         "updated", {{"f_size", CellValue::number(6)}}},
        {"kind differs", {{"f_size", CellValue::text("5")}}, "updated",
         {{"f_size", CellValue::text("5")}}},
        {"empty values", {}, "unchanged", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = write_back_rows(request(), kFields, {{"rec_a", {item("", c.values)}, 0}},
                                    targets);
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->summaries[0].second.find("status")->as_string(), c.status);
        EXPECT_TRUE(plan->creations.empty());
        EXPECT_TRUE(plan->row_links.empty());  // the link already points there
        // The linked row is reported even when nothing is written to it, so the list names the
        // rows reached, not the rows changed.
        EXPECT_EQ(record_ids(plan->summaries[0].second), std::vector<std::string>{"record_x"});
        // An unchanged row must have no entry in updates at all, not an entry with no cells.
        if (c.update.empty()) {
            EXPECT_TRUE(plan->updates.empty());
        } else {
            EXPECT_EQ(plan->updates.at("record_x"), c.update);
        }
    }
}

TEST(WriteBackRows, LinkWinsOverMatchAndStaleLinkFallsThrough) {
    SendTargets targets;
    targets.row_links[{"rec_a", ""}] = "record_linked";
    targets.current_cells["record_linked"] = {};  // live, no mapped value
    targets.matched_rows[{"rec_b", ""}] = "record_matched";
    targets.current_cells["record_matched"] = {};
    targets.row_links[{"rec_c", ""}] = "record_gone";  // no current cells: deleted
    const SendCells values = {{"f_name", CellValue::text("N")}};
    // The three sources take three ways to a row: rec_a follows its link, rec_b has no link and
    // uses the match, and rec_c has a link to a row without current cells and no match, so it gets
    // a new row. The first two rows hold no f_name, which makes both of them updates.
    auto plan = write_back_rows(
        request(), kFields,
        {{"rec_a", {item("", values)}, 0}, {"rec_b", {item("", values)}, 0},
         {"rec_c", {item("", values)}, 0}},
        targets);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->updated, 2u);
    EXPECT_EQ(plan->created, 1u);
    EXPECT_EQ(plan->updates.at("record_linked"), values);
    EXPECT_EQ(plan->updates.at("record_matched"), values);
    ASSERT_EQ(plan->row_links.size(), 2u);  // the matched row and the new row get links
    EXPECT_EQ(plan->row_links[0].source_record_id, "rec_b");
    EXPECT_EQ(plan->row_links[0].target_record_id, "record_matched");
    EXPECT_EQ(plan->row_links[1].source_record_id, "rec_c");
    EXPECT_EQ(plan->row_links[1].target_record_id, plan->creations[0].record_id);
}

TEST(WriteBackRows, FillEmptyKeepsFilledCells) {
    struct Case {
        const char* name;
        std::optional<CellValue> current;  // none: the field has no value
        CellValue incoming;
        bool fill_empty;
        bool written;
    };
    // With fill_empty set, what counts is whether the current cell is empty: blank text, null and
    // an absent value are, while 0 and false are not. Without it, a cell is written when it
    // differs in value or kind, so 5 against 5.0 is skipped, and null is written where no value
    // exists.
    const std::vector<Case> cases = {
        {"filled text kept", CellValue::text("Acme"), CellValue::text("ACME"), true, false},
        {"blank text filled", CellValue::text("   "), CellValue::text("ACME"), true, true},
        {"null filled", CellValue::null(), CellValue::text("ACME"), true, true},
        {"absent filled", std::nullopt, CellValue::text("ACME"), true, true},
        {"zero counts as filled", CellValue::number(0), CellValue::number(3), true, false},
        {"false counts as filled", CellValue::boolean(false), CellValue::boolean(true), true,
         false},
        {"number kept against text 5", CellValue::number(5), CellValue::text("5"), true, false},
        {"supplied replaces by bytes", CellValue::text("Acme"), CellValue::text("ACME"), false,
         true},
        {"supplied writes other kind", CellValue::number(5), CellValue::text("5"), false, true},
        {"equal number skipped", CellValue::number(5), CellValue::number(5.0), false, false},
        {"null against absent written", std::nullopt, CellValue::null(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendCells current;
        // An absent value is a missing map entry, which is a different state from an entry that
        // holds null.
        if (c.current) current.emplace("f_name", *c.current);
        SendCells got = cells_to_write({{"f_name", c.incoming}}, current, c.fill_empty);
        EXPECT_EQ(got.size(), c.written ? 1u : 0u);
    }
}

TEST(WriteBackRows, EqualMatchKeysShareOneNewRow) {
    const auto req = request(false, std::string("f_domain"));
    // The targets are empty, so any sharing must come from rows planned earlier in the same run.
    // The first item creates the row, the second finds it with equal values, and the third reaches
    // it through another spelling of the key.
    auto plan = write_back_rows(
        req, kFields,
        {{"rec_a", {item("1", {{"f_domain", CellValue::text("https://Acme.com/")}})}, 0},
         {"rec_b",
          {item("1", {{"f_domain", CellValue::text("https://Acme.com/")}}),
           item("2", {{"f_domain", CellValue::text("acme.com")},
                      {"f_name", CellValue::text("Acme")}})},
          0}},
        {});
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->creations.size(), 1u);
    const std::string& row = plan->creations[0].record_id;
    EXPECT_EQ(plan->created, 1u);
    EXPECT_EQ(plan->unchanged, 1u);  // the same values as the row it created
    EXPECT_EQ(plan->updated, 1u);    // another spelling of the key, and a name
    // The third item's cells are merged into the pending creation, which is why the later spelling
    // is stored and updates stays empty. A separate update would address a row that does not exist
    // yet.
    EXPECT_EQ(plan->creations[0].cells,
              (SendCells{{"f_domain", CellValue::text("acme.com")},
                         {"f_name", CellValue::text("Acme")}}));
    // One link per item, not per row: rec_a has one and rec_b has two, all leading to the shared
    // row.
    ASSERT_EQ(plan->row_links.size(), 3u);
    for (const auto& link : plan->row_links) EXPECT_EQ(link.target_record_id, row);
    EXPECT_TRUE(plan->updates.empty());

    // Values without a match key never merge, nor do items of a request without match field.
    for (const auto& [name, value, with_match] :
         std::vector<std::tuple<const char*, CellValue, bool>>{
             {"null", CellValue::null(), true},
             {"blank", CellValue::text("  "), true},
             {"no match field", CellValue::text("acme.com"), false}}) {
        SCOPED_TRACE(name);
        // Both sources send the same value, so two creations show that equality alone does not
        // merge them; a usable match key is needed.
        auto two = write_back_rows(with_match ? req : request(), kFields,
                                   {{"rec_a", {item("1", {{"f_domain", value}})}, 0},
                                    {"rec_b", {item("1", {{"f_domain", value}})}, 0}},
                                   {});
        ASSERT_TRUE(two) << two.error();
        EXPECT_EQ(two->creations.size(), 2u);
    }
}

TEST(WriteBackRows, RowCapIsTestedOnTheWholeRun) {
    // Builds one run with the given number of existing records. Each creating source sends an item
    // without values, which still costs a row, and update_only adds a source whose link leads to a
    // live row.
    auto run = [](std::uint64_t count, int creations, bool update_only = false) {
        SendTargets targets;
        targets.record_count = count;
        std::vector<SendSource> sources;
        for (int i = 0; i < creations; ++i) {
            sources.push_back({"rec_" + std::to_string(i), {item("", {})}, 0});
        }
        if (update_only) {
            targets.row_links[{"rec_u", ""}] = "record_u";
            targets.current_cells["record_u"] = {};
            sources.push_back({"rec_u", {item("", {{"f_name", CellValue::text("x")}})}, 0});
        }
        return write_back_rows(request(), kFields, std::move(sources), std::move(targets));
    };
    // The cap is 2,000,000 rows after the run: 1,999,999 plus 1 just fits, plus 2 does not. A
    // table already above it can still be updated, because that run creates nothing. With
    // UINT64_MAX a plain sum would wrap to 0 and pass, so the last case guards the arithmetic.
    EXPECT_TRUE(run(1'999'999, 1));
    EXPECT_EQ(run(1'999'999, 2).error(), StorageError::invalid_value("target row cap"));
    EXPECT_TRUE(run(2'000'001, 0, true));
    EXPECT_EQ(run(UINT64_MAX, 1).error(), StorageError::invalid_value("target row cap"));
}

TEST(WriteBackRows, MalformedTargetTableFailsAtTheFirstCreation) {
    // Differs from the id used elsewhere by its hyphen. The item has no values but still asks for
    // a new row, and that is what brings the check about.
    SendPlanRequest req{"table-t", std::nullopt, false};
    EXPECT_EQ(write_back_rows(req, kFields, {{"rec_a", {item("", {})}, 0}}, {}).error(),
              StorageError::invalid_value("table"));
    // Nothing to create: the id is not checked.
    EXPECT_TRUE(write_back_rows(req, kFields, {{"rec_a", {}, 0}}, {}));
}

TEST(FitMappedValue, AcceptsConvertsOrRefuses) {
    struct Case {
        const char* name;
        CellValue value;
        FieldType type;
        std::optional<CellValue> expected;  // none: InvalidValue "inputs.mapping value"
    };
    // Numbers become text in plain decimal form: 1.0 gives 1 without a fraction, and 1e21 is
    // written out with its 21 zeros. A matching kind is not enough for JSON, since a text that
    // does not parse is refused even for a JSON field.
    const std::vector<Case> cases = {
        {"whole number to text", CellValue::number(1.0), FieldType::text(), CellValue::text("1")},
        {"fraction to text", CellValue::number(0.5), FieldType::text(), CellValue::text("0.5")},
        {"large number to text without exponent", CellValue::number(1e21), FieldType::text(),
         CellValue::text("1000000000000000000000")},
        {"true to text", CellValue::boolean(true), FieldType::text(), CellValue::text("true")},
        {"json into json", CellValue::json(R"({"a":[1]})"), FieldType::json(),
         CellValue::json(R"({"a":[1]})")},
        {"number into number", CellValue::number(2.5), FieldType::number(),
         CellValue::number(2.5)},
        {"json into number", CellValue::json("[1]"), FieldType::number(), std::nullopt},
        {"broken json into json", CellValue::json("{"), FieldType::json(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = fit_mapped_value(c.value, c.type);
        if (!c.expected) {
            // Stops the test on an unexpected success, because error() may be read only when there
            // is no value.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), StorageError::invalid_value("inputs.mapping value"));
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, *c.expected);
    }
}

}  // namespace
}  // namespace zevadev::storage
