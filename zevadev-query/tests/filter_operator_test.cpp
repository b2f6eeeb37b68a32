// Each filter operator's compiled SQL, run on SQLite, against a direct evaluation of the same
// cells in C++: empty cells, negation, case folding, LIKE wildcards, select names, JSON arrays,
// domains and day boundaries across a daylight-saving change.

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_db.hpp"
#include "zevadev/model/date_input.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/view_query.hpp"

namespace zevadev::query {
namespace {

using model::Field;
using model::FieldType;
using O = FilterOperator;
using V = FilterValue;

// One record: the typed value of each cell as the user sees it, and the extra raw members that
// hold a value of the wrong JSON type (which reads as empty).
struct Row {
    // Filled in by rows() from the position, so the rows there do not set it. The empty
    // initializers on these members let a row name only the cells it has.
    std::string id{};
    std::optional<std::string> name{};
    std::optional<double> score{};
    std::optional<bool> done{};
    std::optional<std::int64_t> due{};  // UTC midnight
    std::optional<std::int64_t> at{};   // an instant
    std::optional<std::string> status{};
    // No list and an empty list are different: the first leaves the cell out, the second stores an
    // empty array, which is_empty does not match.
    std::optional<std::vector<std::string>> tags{};
    std::optional<std::string> url{};
    std::optional<std::string> email{};
    std::optional<double> meta_n{};  // the JSON cell {"n": ...}
    std::int64_t created = 0;
    // Pasted in as it stands, so it has to be one or more complete members without the outer
    // braces, and should not repeat a cell set above.
    std::string raw{};  // extra members, already JSON
};

// The result includes the surrounding quotes, so callers can put it straight after a colon.
std::string json_text(std::string_view s) {
    std::string out;
    platform::json::write_string(s, out);
    return out;
}

// Writes the row as the JSON object stored for the record. A cell without a value is left out
// altogether, which is the usual form of an empty cell; null and wrong types come in through raw.
std::string cells_of(const Row& r) {
    std::vector<std::string> m;
    auto num = [](double d) { return platform::json::double_text(d); };
    if (r.name) m.push_back("\"name\":" + json_text(*r.name));
    if (r.score) m.push_back("\"score\":" + num(*r.score));
    if (r.done) m.push_back(std::string("\"done\":") + (*r.done ? "true" : "false"));
    if (r.due) m.push_back("\"due\":" + std::to_string(*r.due));
    if (r.at) m.push_back("\"at\":" + std::to_string(*r.at));
    if (r.status) m.push_back("\"status\":" + json_text(*r.status));
    // The list is stored as a string that itself holds a JSON array, so it is escaped twice: once
    // for each element and once for the whole. The tags a and b end up as "[\"a\",\"b\"]".
    if (r.tags) {
        std::string arr = "[";
        for (std::size_t i = 0; i < r.tags->size(); ++i)
            arr += (i ? "," : "") + json_text((*r.tags)[i]);
        m.push_back("\"tags\":" + json_text(arr + "]"));
    }
    if (r.url) m.push_back("\"url\":" + json_text(*r.url));
    if (r.email) m.push_back("\"email\":" + json_text(*r.email));
    // A JSON cell is likewise stored as a string with the JSON inside it.
    if (r.meta_n) m.push_back("\"meta\":" + json_text("{\"n\":" + num(*r.meta_n) + "}"));
    if (!r.raw.empty()) m.push_back(r.raw);
    std::string out = "{";
    for (std::size_t i = 0; i < m.size(); ++i) out += (i ? "," : "") + m[i];
    return out + "}";
}

// Gives the UTC midnight of a date in milliseconds. The parsed result is used unchecked, so the
// argument must be a valid date.
std::int64_t day(std::string_view ymd) {
    return *model::parse_ymd_date(ymd);
}
constexpr std::int64_t kHourMs = 3'600'000;

// The rows are picked so that a wrong rule changes the result of some case: values just on either
// side of a day's edge, cells of the wrong type, and texts that match only if a wildcard is not
// escaped.
std::vector<Row> rows() {
    // New York changes to daylight saving time on this day. It begins at 05:00 UTC, but the next
    // day begins at 04:00 UTC, so the day lasts 23 hours.
    const std::int64_t d10 = day("2024-03-10");
    const std::int64_t d11 = day("2024-03-11");
    std::vector<Row> out;
    // The id is taken before the row is added, so the first row is r0 and the last r8. The last
    // case of the test refers to r4 by this number, so a row put in earlier would break it.
    auto add = [&](Row r) {
        r.id = "r" + std::to_string(out.size());
        out.push_back(std::move(r));
    };
    // The instant is the first one of 10 March in New York.
    add({.name = "apple",
         .score = 2,
         .done = true,
         .due = d10,
         .at = d10 + 5 * kHourMs,
         .status = "ch_1",
         .tags = std::vector<std::string>{"a", "b"},
         .url = "https://www.Example.com/path?q=1",
         .email = "joe@Example.com",
         .meta_n = 4,
         .created = 100});
    // One millisecond earlier than the row above, so it still belongs to 9 March in New York. The
    // mail domain is a subdomain of the wanted one and must not match.
    add({.name = "Apple",
         .score = 1.5,
         .done = false,
         .due = d11,
         .at = d10 + 5 * kHourMs - 1,
         .status = "ch_2",
         .tags = std::vector<std::string>{"a", "b", "c"},
         .url = "example.com:8080",
         .email = "joe@mail.example.com",
         .meta_n = 2,
         .created = 200});
    // The instant is the last millisecond of 10 March in New York. The tags hold the same set as
    // the first row, in another order and with a repeat. The status is not one of the configured
    // choices, and the email has no @ sign.
    add({.name = "Apple Inc",
         .score = 3,
         .due = d10 - 86'400'000,
         .at = d11 + 4 * kHourMs - 1,
         .status = "other",
         .tags = std::vector<std::string>{"b", "a", "a"},
         .url = "http://shop.example.com",
         .email = "EXAMPLE.COM",
         .created = 300});
    // The instant is the first one of 11 March in New York. The host merely begins with the wanted
    // domain, so a plain prefix test would wrongly accept it.
    add({.name = "50% off",
         .score = 0,
         .at = d11 + 4 * kHourMs,
         .tags = std::vector<std::string>{},
         .url = "example.com.evil.org",
         .created = 100});
    // This name would match a search for 50% if the percent sign acted as a wildcard. The number
    // in the JSON cell is a string, so it counts as text that is not empty but not as a number
    // above 3.
    add({.name = "500 off", .score = -1, .done = true, .raw = R"("meta":"{\"n\":\"7\"}")"});
    // The score, the flag and the date each have the wrong JSON type here, so the typed members
    // stay unset and the cells are expected to read as empty.
    add({.name = "", .raw = R"("score":"12","done":"true","due":1.5)"});
    // Begins with a letter outside ASCII, which SQLite's LIKE does not fold, so a search in lower
    // case must miss it.
    add({.name = "ÄPFEL", .score = 2, .tags = std::vector<std::string>{"a"}});
    // The tags are a string that is not JSON; the compiled SQL has to treat this as no tags
    // instead of failing.
    add({.raw = R"("tags":"not json","name":null)"});
    // Contains the underscore and the backslash, both of which need care in a LIKE pattern.
    add({.name = "a_b\\c", .raw = R"("url":"","status":"")"});
    return out;
}

// The ids are the member names that cells_of writes, so the two have to change together.
std::vector<Field> fields() {
    // The choices have names that differ from their ids, so the cases can ask for either. The
    // multi select shares this setup, although the tags in the rows are not among the choices.
    model::SelectConfig status;
    status.choices = {{model::ChoiceColor::Blue, "ch_1", "High"},
                      {model::ChoiceColor::Cyan, "ch_2", "Low"}};
    // With a time included, a day is a span in the clock's zone; the plain date field is compared
    // as UTC midnight.
    model::DateOptions with_time;
    with_time.include_time = true;
    return {
        {"name", "name", "Name", FieldType::text()},
        {"score", "score", "Score", FieldType::number()},
        {"done", "done", "Done", FieldType::boolean()},
        {"due", "due", "Due", FieldType::date()},
        {"at", "at", "At", FieldType::date(with_time)},
        {"status", "status", "Status", FieldType::single_select(status)},
        {"tags", "tags", "Tags", FieldType::multi_select(status)},
        {"url", "url", "Url", FieldType::url()},
        {"email", "email", "Email", FieldType::email()},
        {"meta", "meta", "Meta", FieldType::json()},
    };
}

std::string fold(std::string s) {  // SQLite's LIKE folds ASCII letters only
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
// A missing text and an empty one both count as an empty cell.
bool has(const std::optional<std::string>& s) {
    return s && !s->empty();
}
// False for an empty cell, so its negation is true there, just as does_not_contain is expected to
// behave.
bool contains(const std::optional<std::string>& s, std::string_view part) {
    return has(s) && fold(*s).find(fold(std::string(part))) != std::string::npos;
}
// The local calendar day of an instant in New York, as its UTC midnight.
std::int64_t ny_day(std::int64_t utc_ms) {
    const auto zone = *model::find_time_zone("America/New_York");
    // The offset depends on the instant, so a fixed shift of five hours would be wrong after the
    // change on 10 March.
    const auto t = model::to_local_date_time(zone, utc_ms);
    // Ten characters and the terminator fit for a year of four digits.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(t.year), t.month,
                  t.day);
    // Going through the written date turns the local day into a UTC midnight that can be compared
    // with d10 and d11. For d10 plus five hours less one millisecond the text is 2024-03-09.
    return day(buf);
}
// Order and repeats vanish in a set, so b, a, a equals a, b. A missing list becomes an empty set,
// the same as an empty one.
std::set<std::string> tag_set(const Row& r) {
    return r.tags ? std::set<std::string>(r.tags->begin(), r.tags->end()) : std::set<std::string>{};
}

// The predicate works on the typed row and never sees the SQL, so the two sides reach their
// answers independently.
struct OperatorCase {
    const char* name;
    FilterCondition condition;
    std::function<bool(const Row&)> expected;
};

// The path is used only by the cases on the JSON field, where it points to the value inside the
// cell.
FilterCondition cond(std::string field, O op, FilterValue value,
                     std::optional<std::string> path = std::nullopt) {
    return {std::move(field), op, std::move(value), std::move(path)};
}

// Each condition is compiled and run over all rows, and the ids found must be those the predicate
// picks. To cover a new operator, add a case here and, if no row tells right from wrong, a row
// above.
TEST(FilterOperators, CompiledSqlAgreesWithDirectEvaluation) {
    const std::int64_t d10 = day("2024-03-10");
    const std::int64_t d11 = day("2024-03-11");
    // On the select field a text may be an id or a choice name. Names are matched without regard
    // to case or outer spaces, so " high " finds ch_1.
    auto text = [](std::string s) { return FilterValue{V::Text{std::move(s)}}; };
    auto number = [](double d) { return FilterValue{V::Number{d}}; };
    // Lists of texts on a text field are matched exactly, unlike a single text: is finds both
    // apple and Apple, while is_any_of with apple finds only the first.
    auto texts = [](std::vector<std::string> l) { return FilterValue{V::TextList{std::move(l)}}; };
    auto date = [](std::string s) { return FilterValue{V::Date{std::move(s)}}; };
    // For operators that take no operand, such as is_empty and is_true.
    const FilterValue none{V::None{}};
    // Negative operators such as is_not, ne, is_none_of and does_not_contain also accept an empty
    // cell, while their positive forms do not; is_false likewise accepts a cell that was never
    // set. The predicates spell this out with a test for a missing value. The wrong types in the
    // raw members need no extra handling in most of them, because those members are unset in the
    // typed row.
    const std::vector<OperatorCase>
        cases =
            {
                {"text is_empty", cond("name", O::IsEmpty, none),
                 [](const Row& r) { return !has(r.name); }},
                {"text is_not_empty", cond("name", O::IsNotEmpty, none),
                 [](const Row& r) { return has(r.name); }},
                {"contains folds ASCII case", cond("name", O::Contains, text("PP")),
                 [](const Row& r) { return contains(r.name, "pp"); }},
                {"contains escapes %", cond("name", O::Contains, text("50%")),
                 [](const Row& r) { return contains(r.name, "50%"); }},
                {"contains escapes _ and backslash", cond("name", O::Contains, text("_b\\")),
                 [](const Row& r) { return contains(r.name, "_b\\"); }},
                {"does_not_contain admits empty", cond("name", O::DoesNotContain, text("apple")),
                 [](const Row& r) { return !contains(r.name, "apple"); }},
                {"starts_with", cond("name", O::StartsWith, text("ap")),
                 [](const Row& r) { return has(r.name) && fold(*r.name).starts_with("ap"); }},
                {"ends_with", cond("name", O::EndsWith, text("LE")),
                 [](const Row& r) { return has(r.name) && fold(*r.name).ends_with("le"); }},
                {"is matches the whole text in any ASCII case", cond("name", O::Is, text("APPLE")),
                 [](const Row& r) { return has(r.name) && fold(*r.name) == "apple"; }},
                {"is does not fold beyond ASCII", cond("name", O::Is, text("äpfel")),
                 [](const Row&) { return false; }},
                {"is_not admits empty", cond("name", O::IsNot, text("apple")),
                 [](const Row& r) { return !has(r.name) || fold(*r.name) != "apple"; }},
                {"is_any_of is exact", cond("name", O::IsAnyOf, texts({"apple", "500 off"})),
                 [](const Row& r) { return r.name == "apple" || r.name == "500 off"; }},
                {"is_none_of admits empty", cond("name", O::IsNoneOf, texts({"apple"})),
                 [](const Row& r) { return !has(r.name) || *r.name != "apple"; }},
                {"eq", cond("score", O::Eq, number(2)),
                 [](const Row& r) { return r.score == 2.0; }},
                {"ne admits empty", cond("score", O::Ne, number(2)),
                 [](const Row& r) { return !r.score || *r.score != 2; }},
                {"lt", cond("score", O::Lt, number(1.5)),
                 [](const Row& r) { return r.score && *r.score < 1.5; }},
                {"lte", cond("score", O::Lte, number(1.5)),
                 [](const Row& r) { return r.score && *r.score <= 1.5; }},
                {"gt", cond("score", O::Gt, number(0)),
                 [](const Row& r) { return r.score && *r.score > 0; }},
                {"gte", cond("score", O::Gte, number(0)),
                 [](const Row& r) { return r.score && *r.score >= 0; }},
                {"between", cond("score", O::Between, {V::NumberRange{0, 2}}),
                 [](const Row& r) { return r.score && *r.score >= 0 && *r.score <= 2; }},
                {"number is_any_of", cond("score", O::IsAnyOf, {V::NumberList{{2, -1}}}),
                 [](const Row& r) { return r.score == 2.0 || r.score == -1.0; }},
                {"number is_none_of", cond("score", O::IsNoneOf, {V::NumberList{{2}}}),
                 [](const Row& r) { return !r.score || *r.score != 2; }},
                {"number is_empty ignores a text 12", cond("score", O::IsEmpty, none),
                 [](const Row& r) { return !r.score; }},
                {"boolean is true", cond("done", O::Is, {V::Boolean{true}}),
                 [](const Row& r) { return r.done == true; }},
                {"boolean is_not true", cond("done", O::IsNot, {V::Boolean{true}}),
                 [](const Row& r) { return r.done != true; }},
                {"is_true", cond("done", O::IsTrue, none),
                 [](const Row& r) { return r.done == true; }},
                {"is_false admits empty", cond("done", O::IsFalse, none),
                 [](const Row& r) { return r.done != true; }},
                {"date is", cond("due", O::Is, date("2024-03-10")),
                 [=](const Row& r) { return r.due == d10; }},
                {"date is_not admits empty", cond("due", O::IsNot, date("2024-03-10")),
                 [=](const Row& r) { return r.due != d10; }},
                {"date before", cond("due", O::Before, date("2024-03-10")),
                 [=](const Row& r) { return r.due && *r.due < d10; }},
                {"date after", cond("due", O::After, date("2024-03-10")),
                 [=](const Row& r) { return r.due && *r.due > d10; }},
                {"date on_or_before", cond("due", O::OnOrBefore, date("2024-03-10")),
                 [=](const Row& r) { return r.due && *r.due <= d10; }},
                {"date on_or_after", cond("due", O::OnOrAfter, date("2024-03-10")),
                 [=](const Row& r) { return r.due && *r.due >= d10; }},
                {"date between one day",
                 cond("due", O::Between, {V::DateRange{"2024-03-11", "2024-03-11"}}),
                 [=](const Row& r) { return r.due == d11; }},
                {"date is_not a range",
                 cond("due", O::IsNot, {V::DateRange{"2024-03-09", "2024-03-10"}}),
                 [=](const Row& r) { return !r.due || *r.due < d10 - 86'400'000 || *r.due > d10; }},
                {"date and time is a DST day in the clock zone",
                 cond("at", O::Is, date("2024-03-10")),
                 [=](const Row& r) { return r.at && ny_day(*r.at) == d10; }},
                {"date and time on_or_after across DST",
                 cond("at", O::OnOrAfter, date("2024-03-11")),
                 [=](const Row& r) { return r.at && ny_day(*r.at) >= d11; }},
                {"select is by id", cond("status", O::Is, text("ch_1")),
                 [](const Row& r) { return r.status == "ch_1"; }},
                {"select is by choice name", cond("status", O::Is, text(" high ")),
                 [](const Row& r) { return r.status == "ch_1"; }},
                {"select is_not admits empty", cond("status", O::IsNot, text("Low")),
                 [](const Row& r) { return r.status != "ch_2"; }},
                {"select is_any_of", cond("status", O::IsAnyOf, texts({"low", "other"})),
                 [](const Row& r) { return r.status == "ch_2" || r.status == "other"; }},
                {"has_any_of", cond("tags", O::HasAnyOf, texts({"c", "z"})),
                 [](const Row& r) { return tag_set(r).count("c") > 0; }},
                {"has_all_of with a repeat", cond("tags", O::HasAllOf, texts({"a", "b", "a"})),
                 [](const Row& r) {
                     // The operand names a twice but asks for only two distinct tags. SQL that
                     // counted matches against the three given values would miss these rows.
                     auto s = tag_set(r);
                     return s.count("a") && s.count("b");
                 }},
                {"has_none_of admits non-arrays", cond("tags", O::HasNoneOf, texts({"b"})),
                 [](const Row& r) { return tag_set(r).count("b") == 0; }},
                {"is_exactly ignores repeats", cond("tags", O::IsExactly, texts({"a", "b"})),
                 [](const Row& r) {
                     // Matches the first and the third row; the second has c as well.
                     return tag_set(r) == std::set<std::string>{"a", "b"};
                 }},
                {"multi select is_empty", cond("tags", O::IsEmpty, none),
                 [](const Row& r) { return !r.tags; }},
                {"url domain_is", cond("url", O::DomainIs, text("WWW.example.com")),
                 [](const Row& r) {
                     // The leading www, the letter case, the path and the port are all ignored.
                     // The colon in the second test keeps out the longer host that starts the same
                     // way, and the shop subdomain does not match either.
                     return r.url && (r.url->starts_with("https://www.Example.com") ||
                                      r.url->starts_with("example.com:"));
                 }},
                {"email domain_is", cond("email", O::DomainIs, text("example.com")),
                 [](const Row& r) { return r.email == "joe@Example.com"; }},
                {"created eq millis", cond("_created_at", O::Eq, number(100)),
                 [](const Row& r) { return r.created == 100; }},
                {"created is a day in the clock zone",
                 cond("_created_at", O::Is, date("1969-12-31")),
                 [](const Row& r) { return ny_day(r.created) == day("1969-12-31"); }},
                {"json pointer number gt", cond("meta", O::Gt, number(3), "/n"),
                 [](const Row& r) { return r.meta_n && *r.meta_n > 3; }},
                {"json pointer text is_not_empty", cond("meta", O::IsNotEmpty, none, "/n"),
                 [](const Row& r) { return r.meta_n || r.id == "r4"; }},
            };
    const auto fs = fields();
    const auto all = rows();
    // The records are loaded once and the cases only read them, so the order of the cases does not
    // matter.
    testing::TestDb db;
    // The creation time is passed beside the cells, not inside them, and is filtered under the id
    // _created_at.
    for (const auto& r : all) db.add_record(r.id, 0, cells_of(r), r.created, 0);
    // The zone is set explicitly so that the result does not depend on the machine. It also
    // explains the case for 1969-12-31: 100 milliseconds after the epoch is still the evening
    // before in New York.
    RelativeDateContext clock;
    clock.zone = *model::find_time_zone("America/New_York");
    for (const auto& c : cases) {
        // Adds the case name to the failures below, including those without a message of their
        // own.
        SCOPED_TRACE(c.name);
        // A new spec for each case, so conditions do not pile up.
        FilterSpec spec;
        spec.root.conditions.push_back(c.condition);
        auto clause = compile_filter_clause(spec, fs, clock);
        // The clause is used right after this, so the test has to stop if it did not compile.
        ASSERT_TRUE(clause.has_value()) << clause.error().debug();
        // The clause comes in two parts because SQL takes joins only before WHERE, while the
        // condition belongs after it.
        SqlFragment sql("SELECT r.id FROM local_records r " + clause->join + " WHERE (");
        sql.append(clause->filter);
        // Without an explicit order SQL may return the rows in any sequence, and the comparison
        // below is by position.
        sql.append_text(") ORDER BY r.id");
        auto got = db.column(sql);
        std::vector<std::string> want;
        for (const auto& r : all)
            if (c.expected(r)) want.push_back(r.id);
        // Sorted as text, to agree with the ORDER BY. This matters once there are more than ten
        // rows, as r10 comes before r2.
        std::sort(want.begin(), want.end());
        // The SQL is printed on a mismatch, so a wrong clause can be read without running the test
        // again.
        EXPECT_EQ(got, want) << sql.sql;
    }
}

}  // namespace
}  // namespace zevadev::query
