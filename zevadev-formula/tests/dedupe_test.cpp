/*
 * Pins how cells turn into match keys, how tiers of fields are checked and picked, and how the
 * resulting keys drive duplicate grouping and insert planning. Data runs from a cell to its key,
 * from a tier of fields to a string led by the tier's index and a \x1f separator, and from those
 * strings to groups or a plan. The tests share no state, so their order doesn't matter. The insert
 * tests write the prefixed keys by hand, so a change of key format has to be made there as well as
 * in the row key test.
 */
#include "zevadev/formula/dedupe.hpp"

#include <gtest/gtest.h>

#include "test_fields.hpp"
#include "zevadev/formula/value.hpp"

namespace zevadev::formula {
namespace {

using model::CellValue;
using model::FieldSemantic;
using model::FieldType;
using testing::field;

// With both flags left false this is a plain URL type. The tests turn on at most one at a time:
// url(true) for the LinkedIn form and url(false, true) for the domain form.
FieldType url(bool linkedin = false, bool domain = false) {
    model::UrlOptions o;
    o.linkedin_canonical = linkedin;
    o.domain_only = domain;
    return FieldType::url(o);
}

// The key depends on field type and cell together: the JSON text "[]" is a usable key in a text
// field but gives none in a select field. Blank cells must give no key, otherwise all rows with an
// empty cell would match each other.
TEST(MatchKeys, ByFieldTypeAndCell) {
    struct Case {
        FieldType type;
        CellValue cell;
        const char* key;  // nullptr: none
    };
    // Select lists are sorted by byte with case and repeats kept, so "Beta" comes before "alpha"
    // and ["b","a","a"] gives "a,a,b". Numbers are written out without an exponent, and dates as
    // milliseconds, here one day before 1970. A LinkedIn profile loses scheme, www, query and
    // trailing slash, while another URL shrinks to its host, so two pages of one site match. Plain
    // text that looks like an address or domain is treated as one; the space in "exam ple.com"
    // prevents that. Other text is trimmed, its inner spaces collapsed and its case lowered.
    const Case cases[] = {
        {FieldType::text(), CellValue::null(), nullptr},
        {FieldType::text(), CellValue::text(" \xC2\xA0\xE3\x80\x80 "), nullptr},
        {FieldType::text(), CellValue::json("[]"), "[]"},
        {testing::select(true), CellValue::json("[]"), nullptr},
        {testing::select(true), CellValue::boolean(true), nullptr},
        {testing::select(true), CellValue::json(R"(["Beta","alpha"])"), "Beta,alpha"},
        {testing::select(true), CellValue::json(R"(["b","a","a"])"), "a,a,b"},
        {FieldType::number(), CellValue::number(3), "3"},
        {FieldType::number(), CellValue::number(2.5), "2.5"},
        {FieldType::text(), CellValue::number(1e21), "1000000000000000000000"},
        {FieldType::text(), CellValue::boolean(false), "false"},
        {FieldType::date(), CellValue::date(-86'400'000), "-86400000"},
        {url(), CellValue::text("https://www.linkedin.com/in/jane-doe/?trk=x"),
         "linkedin.com/in/jane-doe"},
        {url(), CellValue::text("linkedin.com/in/jane-doe"), "linkedin.com/in/jane-doe"},
        {url(), CellValue::text("https://www.example.com/about"), "example.com"},
        {FieldType::email(), CellValue::text("Jane.Doe@Example.COM"), "jane.doe@example.com"},
        {FieldType::email(), CellValue::text("not an address"), "not an address"},
        {FieldType::text(), CellValue::text("Jane@Example.com"), "jane@example.com"},
        {FieldType::text(), CellValue::text("example.com"), "example.com"},
        {FieldType::text(), CellValue::text("https://example.com/"), "example.com"},
        {FieldType::text(), CellValue::text("exam ple.com"), "exam ple.com"},
        {FieldType::text(), CellValue::text("  Acme   CORP "), "acme corp"},
    };
    for (const Case& c : cases) {
        const auto key = cell_match_key(c.type, c.cell);
        if (c.key == nullptr) {
            // When a key turns up where none is expected, value_or prints it next to the cell.
            EXPECT_FALSE(key) << formula_value_debug(c.cell) << " -> " << key.value_or("");
        } else {
            // Compares the optional itself, so a missing key fails the check instead of being
            // dereferenced.
            EXPECT_EQ(key, c.key) << formula_value_debug(c.cell);
        }
    }
}

TEST(DedupeTiers, ValidationActiveTiersAndRowKeys) {
    // Six tiers of one field and, below, one tier of five fields are both refused with the same
    // message; the two bad field ids that follow get a different one.
    EXPECT_EQ(validate_dedupe_tiers(std::vector<DedupeTier>(6, {"a"})).error().display(),
              "invalid dedupe keys");
    EXPECT_EQ(
        validate_dedupe_tiers(std::vector<DedupeTier>{{"a", "b", "c", "d", "e"}}).error().display(),
        "invalid dedupe keys");
    // A hyphen makes a field id invalid, and so does a length of 129 characters.
    EXPECT_EQ(validate_dedupe_tiers(std::vector<DedupeTier>{{"my-field"}}).error().display(),
              "invalid field");
    EXPECT_EQ(
        validate_dedupe_tiers(std::vector<DedupeTier>{{std::string(129, 'a')}}).error().display(),
        "invalid field");
    // Validation gets no field map, so it can judge only the shape of tiers and ids. Whether the
    // fields exist is settled later by active_dedupe_tiers.
    EXPECT_TRUE(validate_dedupe_tiers(std::vector<DedupeTier>{{"email"}, {"domain", "company"}}));

    const FieldsById fields{{"B", field("B", FieldType::text())},
                            {"C", field("C", FieldType::text())},
                            {"E", field("E", FieldType::email())}};
    // "A" is not in the map, so its tier is dropped and the two-field tier survives. If no tier
    // survives, or the leading flag is false, there is no spec at all.
    model::TableDedupe settings{true, {{"A"}, {"B", "C"}}, false};
    const auto spec = active_dedupe_tiers(settings, fields);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->tiers, (std::vector<DedupeTier>{{"B", "C"}}));
    EXPECT_FALSE(active_dedupe_tiers(model::TableDedupe{true, {{"A"}}, false}, fields));
    EXPECT_FALSE(active_dedupe_tiers(model::TableDedupe{false, {{"B"}}, false}, fields));

    // The row has no "C", so the second tier is incomplete and gives no key, although "B" is
    // filled. Only "E" contributes, as tier 0.
    const std::vector<DedupeTier> tiers{{"E"}, {"B", "C"}};
    const model::RecordCells row{{"E", CellValue::text("x@y.com")},
                                 {"B", CellValue::text("acme.com")}};
    // The hex escape ends at the x only because x is not a hex digit. A value starting with 0-9 or
    // a-f would be swallowed by \x1f unless the literal is split.
    EXPECT_EQ(row_dedupe_keys(row, fields, tiers), (std::vector<std::string>{"0\x1fx@y.com"}));
    const model::RecordCells both{{"B", CellValue::text("one")}, {"C", CellValue::text("two")}};
    const model::RecordCells swapped{{"B", CellValue::text("two")}, {"C", CellValue::text("one")}};
    // The prefix is the tier's position in the list, not a count of keys produced: with no "E" the
    // only key still starts with 1. This keeps equal values in different tiers apart.
    EXPECT_EQ(row_dedupe_keys(both, fields, tiers), (std::vector<std::string>{"1\x1fone\x1ftwo"}));
    // Field order inside a tier is part of the key, so the same two values in exchanged fields
    // don't match.
    EXPECT_NE(row_dedupe_keys(both, fields, tiers), row_dedupe_keys(swapped, fields, tiers));
}

TEST(DedupeTiers, Suggestions) {
    const std::vector<model::Field> people{
        field("n", FieldType::text(), "Full Name"), field("c", FieldType::text(), "Company"),
        field("e", FieldType::email(), "Work"), field("l", url(true), "Profile"),
        field("d", url(false, true), "Site")};
    // The email and LinkedIn fields each stand alone as a tier. The domain is paired with the full
    // name, and the company field is left out.
    EXPECT_EQ(suggest_dedupe_tiers(people), (std::vector<DedupeTier>{{"e"}, {"l"}, {"d", "n"}}));
    const std::vector<model::Field> companies{field("c", FieldType::text(), "Company"),
                                              field("d", FieldType::text(), "Domain")};
    // Both fields are plain text, so only their names can mark them as domain and company. Without
    // a person's name the domain is paired with the company.
    EXPECT_EQ(suggest_dedupe_tiers(companies), (std::vector<DedupeTier>{{"d", "c"}}));
    EXPECT_TRUE(
        suggest_dedupe_tiers(std::vector<model::Field>{field("x", FieldType::text(), "Notes")})
            .empty());
    // All three are URL fields, so options and name decide together: "Company LinkedIn" makes a
    // plain URL a company profile, "Company" alone leaves it a plain URL, and the domain option
    // outweighs that name.
    const std::vector<model::Field> urls{field("a", url(), "Company LinkedIn"),
                                         field("b", url(), "Company"),
                                         field("c", url(false, true), "Company")};
    EXPECT_EQ(first_field_with_semantic(urls, FieldSemantic::CompanyLinkedinUrl), "a");
    EXPECT_EQ(first_field_with_semantic(urls, FieldSemantic::Url), "b");
    EXPECT_EQ(first_field_with_semantic(urls, FieldSemantic::Domain), "c");
}

TEST(DuplicateGroups, ChainsSurvivorsAndFills) {
    const FieldsById fields{{"email", field("email", FieldType::email())},
                            {"li", field("li", url())},
                            {"company", field("company", FieldType::text())},
                            {"score", field("score", FieldType::number())},
                            {"raw", field("raw", FieldType::json())}};
    auto row = [](std::string id, std::int64_t t, model::RecordCells cells) {
        return DedupeRow{std::move(id), t, std::move(cells)};
    };
    // r3 and r1 share an email once case is folded, and r1 and r2 share a LinkedIn profile. r3 and
    // r2 share nothing directly and are joined only through r1. r4 and r5 have blank emails and
    // must not pair up; "a" has no value in either key field.
    const std::vector<DedupeRow> rows{
        row("r3", 30, {{"email", CellValue::text("x@y.com")}, {"company", CellValue::text("  ")}}),
        row("r1", 10,
            {{"email", CellValue::text("X@Y.com")},
             {"li", CellValue::text("linkedin.com/in/jd")},
             {"raw", CellValue::json("[]")}}),
        row("r2", 20,
            {{"li", CellValue::text("https://www.linkedin.com/in/jd/")},
             {"company", CellValue::text("Acme")},
             {"score", CellValue::number(0)}}),
        row("r4", 5, {{"email", CellValue::text("")}}),
        row("r5", 5, {{"email", CellValue::text("")}}),
        row("a", 7, {{"score", CellValue::number(1)}, {"company", CellValue::text("Solo")}}),
    };
    const DedupeSpec spec{{{"email"}, {"li"}}, false};
    auto groups = find_duplicate_groups(rows, fields, spec);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ(groups->front().keep_record_id, "r1");
    EXPECT_EQ(groups->front().remove_record_ids, (std::vector<std::string>{"r2", "r3"}));
    // r1 lacks company and score. The blank company in r3 is passed over in favour of "Acme" from
    // r2, and a score of 0 counts as a real value.
    EXPECT_EQ(groups->front().fill_cells, (model::RecordCells{{"company", CellValue::text("Acme")},
                                                              {"score", CellValue::number(0)}}));

    // Keeping the newest reverses the ranking, so the removals run r2 (20), then r1 (10).
    auto newest = find_duplicate_groups(rows, fields, DedupeSpec{{{"email"}, {"li"}}, true});
    EXPECT_EQ(newest->front().keep_record_id, "r3");
    EXPECT_EQ(newest->front().remove_record_ids, (std::vector<std::string>{"r2", "r1"}));
    EXPECT_EQ(newest->front().fill_cells.at("company"), CellValue::text("Acme"));
    // An empty JSON list is still copied into the survivor, although is_blank_value calls such a
    // list blank.
    EXPECT_EQ(newest->front().fill_cells.at("raw"), CellValue::json("[]"));

    // With equal times the smaller id wins in both modes, even though "b" is listed first, so the
    // result doesn't hang on input order.
    const std::vector<DedupeRow> tie{row("b", 1, {{"email", CellValue::text("q@y.com")}}),
                                     row("a", 1, {{"email", CellValue::text("q@y.com")}})};
    EXPECT_EQ(
        find_duplicate_groups(tie, fields, DedupeSpec{{{"email"}}, false})->front().keep_record_id,
        "a");
    EXPECT_EQ(
        find_duplicate_groups(tie, fields, DedupeSpec{{{"email"}}, true})->front().keep_record_id,
        "a");
    // A tier whose field is unknown is an error here, whereas active_dedupe_tiers quietly drops
    // it.
    EXPECT_EQ(find_duplicate_groups(rows, fields, DedupeSpec{{{"gone"}}, false}).error().display(),
              "invalid dedupe keys");
    EXPECT_TRUE(find_duplicate_groups(std::span(rows).subspan(5), fields, spec)->empty());
}

// Each inner list of Keys belongs to one incoming row, and Stored maps a key to the ids of
// existing records. A link holds an index when the match is in the same batch and a string when it
// is a stored record.
TEST(InsertDedupe, KeepOldestAndKeepNewest) {
    using Keys = std::vector<std::vector<std::string>>;
    using Stored = std::unordered_map<std::string, std::vector<std::string>>;
    {
        const auto plan = plan_insert_dedupe({}, Keys{{"0\x1fx"}, {"0\x1fx"}}, false);
        EXPECT_EQ(plan.skip_rows, (std::vector<std::size_t>{1}));
        EXPECT_EQ(plan.duplicate_links.at(1), DedupeLink{std::size_t{0}});
    }
    {
        const Stored stored{{"0\x1fx", {"R2"}}, {"1\x1fy", {"R1"}}, {"0\x1fz", {"R3", "R5"}}};
        // Row 0 matches R2 by its first key and R1 by its second, and the first key decides. Row 1
        // matches two records on one key and links to the first listed.
        const auto plan = plan_insert_dedupe(stored, Keys{{"0\x1fx", "1\x1fy"}, {"0\x1fz"}}, false);
        EXPECT_EQ(plan.duplicate_links.at(0), DedupeLink{std::string("R2")});
        EXPECT_EQ(plan.duplicate_links.at(1), DedupeLink{std::string("R3")});
        EXPECT_TRUE(plan.delete_records.empty());
    }
    {
        // Row 1 is skipped for sharing x with row 0, so its y is not claimed and row 2 is kept.
        // Inserts do not chain matches as find_duplicate_groups does.
        const auto plan =
            plan_insert_dedupe({}, Keys{{"0\x1fx"}, {"0\x1fx", "1\x1fy"}, {"1\x1fy"}}, false);
        EXPECT_EQ(plan.skip_rows, (std::vector<std::size_t>{1}));
    }
    {
        const auto plan = plan_insert_dedupe({}, Keys{{"0\x1fx"}, {"0\x1fx"}}, true);
        EXPECT_EQ(plan.skip_rows, (std::vector<std::size_t>{0}));
        EXPECT_EQ(plan.duplicate_links.at(0), DedupeLink{std::size_t{1}});
    }
    {
        const Stored stored{{"0\x1fx", {"R1"}}, {"1\x1fy", {"R2"}}};
        // Row 1 beats row 0 on x and replaces R1. R2 is deleted as well, because row 0 matched it
        // on y, even though row 0 itself is skipped.
        const auto plan = plan_insert_dedupe(stored, Keys{{"0\x1fx", "1\x1fy"}, {"0\x1fx"}}, true);
        EXPECT_EQ(plan.delete_records, (std::vector<std::string>{"R1", "R2"}));
        EXPECT_EQ(plan.duplicate_links.at(0), DedupeLink{std::size_t{1}});
        EXPECT_EQ(plan.duplicate_links.at(1), DedupeLink{std::string("R1")});
        EXPECT_EQ(plan.skip_rows, (std::vector<std::size_t>{0}));
    }
    // Rows without keys never match, not even each other, so the plan stays at its default.
    EXPECT_EQ(plan_insert_dedupe({}, Keys{{}, {}}, false), InsertDedupePlan{});
}

TEST(ValueSemantics, KindsOfSampleValues) {
    struct Case {
        std::string text;
        std::vector<FieldSemantic> kinds;
    };
    const Case cases[] = {
        {"jane@example.com" + std::string(500, ' ') + "x", {}},
        {" Jane@Example.com ", {FieldSemantic::Email}},
        {"https://www.linkedin.com/company/acme", {FieldSemantic::CompanyLinkedinUrl}},
        {"linkedin.com/in/jane", {FieldSemantic::LinkedinUrl}},
        {"example.com", {FieldSemantic::Domain}},
        {"www.example.com/", {FieldSemantic::Domain}},
        {"shop.example.com", {FieldSemantic::Url}},
        {"https://example.com/about", {FieldSemantic::Url}},
        {" Example.com", {}},
        {"+1 415 555 0100", {FieldSemantic::Phone}},
        {"14155550100", {}},
        {"+1 415 555 0100 12345", {}},
        {"Georgia", {FieldSemantic::State, FieldSemantic::Country}},
        {"Ohio", {FieldSemantic::State}},
        {"DE", {FieldSemantic::State, FieldSemantic::Country}},
        {"FR", {FieldSemantic::Country}},
        {"12/34", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(infer_value_semantics(c.text), c.kinds) << c.text;
}

}  // namespace
}  // namespace zevadev::formula
