// The field and operator pickers: the options of a table, the popup's width, the ranks of the
// search, the prefix chain over words (also where trying every split would never end), the
// present choice, and what a pick writes into the rows.
#include "shell/table/controls/fields.hpp"

#include <gtest/gtest.h>

#include "shell/table/view_query/view_query.hpp"

namespace zevadev::app {
namespace {

using Op = query::FilterOperator;

// The search works on labels alone, so the icons stay empty and the values are defaults. The
// values are sized before the labels are moved into the options, as the vector's size cannot be
// relied on afterwards.
FieldPicks picks_of(std::vector<std::string> labels) {
    std::vector<FieldPickValue> values(labels.size());
    FieldPickOptions options{std::make_shared<const std::vector<std::string>>(std::move(labels)),
                             std::make_shared<const std::vector<std::string>>(),
                             std::make_shared<const std::vector<FieldPickValue>>(values)};
    return make_field_picks(std::move(options), PickerKind::FilterField);
}

// The matches are indices in ranked order, so the result checks both which labels remain and how
// they are sorted.
std::vector<std::string> shown(const FieldPicks& p) {
    std::vector<std::string> out;
    for (auto i : p.matches) out.push_back((*p.options.labels)[i]);
    return out;
}

// Widens byte by byte, which is right for ASCII only: a two-byte character would turn into two
// wrong ones.
std::u32string u32(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

TEST(FieldPicks, ATablesOptionsAreItsFieldsOrTheirPathsThenTheSystemTimes) {
    const std::vector<model::Field> fields = {
        {"fld_email", "", "Email", model::FieldType::text()},
        {"fld_name", "", "Name", model::FieldType::text()},
    };
    auto state = new_grid_view_state(2);
    set_column_fields(state, fields);
    // Three paths on field 0 replace its plain option: "Email" alone does not appear, but one
    // label for each path does. Name has no paths and keeps a single option.
    state.json_path_entries[0] = {{"/outcome", "Outcome", std::nullopt, {Op::Is}},
                                  {"/value", "Value", std::nullopt, {Op::Contains}},
                                  {"/error", "Error", std::nullopt, {Op::Is}}};
    // The one icon belongs to field 0 and is repeated for its three path options, so icons are
    // looked up by field and not by option. Name, field 1, is already past the list.
    const auto options = field_pick_options(fields, {"blocks"}, state);
    EXPECT_EQ(*options.labels,
              (std::vector<std::string>{"Email \u203a Outcome", "Email \u203a Value",
                                        "Email \u203a Error", "Name", "Created time",
                                        "Last modified time"}));
    EXPECT_EQ(*options.icons, (std::vector<std::string>{"blocks", "blocks", "blocks", "type",
                                                        "calendar", "calendar"}))
        << "a field past the icon list takes the Text icon";
    // An option's place and its field's index drift apart once paths are listed. Option 3 is field
    // 1, because three path options of field 0 come before it.
    EXPECT_EQ((*options.values)[1], (FieldPickValue{0, std::string("/value")}));
    EXPECT_EQ((*options.values)[3], (FieldPickValue{1, std::nullopt}));
    EXPECT_EQ((*options.values)[5], (FieldPickValue{no_field, std::string("_modified_at")}));

    // The system times do not depend on the fields, so a table without fields still offers two
    // options.
    const auto empty = field_pick_options({}, {}, new_grid_view_state(0));
    EXPECT_EQ(*empty.labels, (std::vector<std::string>{"Created time", "Last modified time"}));
}

TEST(FieldPicks, ThePopupIsAsWideAsTheLongestLabelWithinBounds) {
    // The width is held between 200 and 320. Between the bounds it grows by 7.5 for each
    // character: 30 characters give 289 and 34 give 319. The cases at 18, 19, 34 and 35 stand on
    // either side of each bound.
    const std::pair<std::size_t, float> cases[] = {{0, 200},  {18, 200}, {19, 207},
                                                   {34, 319}, {35, 320}, {80, 320}};
    for (const auto& [chars, width] : cases) {
        // The short "ab" comes first, so a width taken from the first label instead of the longest
        // would fail.
        const std::vector<std::string> labels = {"ab", std::string(chars, 'x')};
        EXPECT_EQ(field_picker_popup_width(labels), width) << chars;
    }
    // Characters, not bytes: 30 × "é" is 60 bytes.
    std::string accents;
    // Counted as 60 bytes the label would reach the upper bound of 320, whereas 30 characters give
    // 289.
    for (int i = 0; i < 30; ++i) accents += "\u00e9";
    EXPECT_EQ(field_picker_popup_width(std::vector<std::string>{accents}), 289);
}

TEST(FieldPicks, TheSearchRanksStartsThenWordsThenInsideThenChains) {
    struct Case {
        const char* query;
        std::vector<std::string> labels;
        std::vector<std::string> shown;
    };
    // For "time", "Time zone" starts with it, "Created time" has a word starting with it and
    // "Lifetime" holds it inside, which gives their order. Labels of equal rank keep the order of
    // the options, as "Company" and "Contact" do for "co". "Lima" fails "lmt" because it has no
    // later word to supply the "m".
    const Case cases[] = {
        {"time",
         {"Created time", "Time zone", "Lifetime", "Name"},
         {"Time zone", "Created time", "Lifetime"}},
        {"TIME",
         {"Created time", "Time zone", "Lifetime"},
         {"Time zone", "Created time", "Lifetime"}},
        {"crti", {"Name", "Created time"}, {"Created time"}},
        {"lmt", {"Last modified time", "Lima"}, {"Last modified time"}},
        {"zzz", {"Name", "Created time"}, {}},
        {"", {"B", "A"}, {"B", "A"}},
        {"stra", {"Straße", "STRASSE", "Rue"}, {"Straße", "STRASSE"}},
        {"co", {"Deal co-owner", "Company", "Contact"}, {"Company", "Contact", "Deal co-owner"}},
    };
    for (const auto& c : cases) {
        auto p = picks_of(c.labels);
        search_field_picks(p, c.query);
        EXPECT_EQ(shown(p), c.shown) << c.query;
        EXPECT_EQ(p.query, c.query);
        // A typed query selects the best match, position 0, or nothing if there is none. The empty
        // query follows another rule, tested below.
        if (*c.query) {
            EXPECT_EQ(p.selected, c.shown.empty() ? std::nullopt : std::optional<std::size_t>(0))
                << c.query;
        }
    }
    // The empty query selects the present choice where it is shown.
    auto p = picks_of({"A", "B", "C"});
    // The present choice is an option index. With no query all options are shown in order, so
    // index 2 is also position 2, while 7 is past the three options and selects nothing.
    p.current = 2;
    search_field_picks(p, "");
    EXPECT_EQ(p.selected, std::optional<std::size_t>(2));
    p.current = 7;
    search_field_picks(p, "");
    EXPECT_EQ(p.selected, std::nullopt);
}

TEST(FieldPicks, APrefixChainTakesEachPieceFromALaterWord) {
    const std::vector<std::u32string> words = {u32("created"), u32("time"), u32("zone")};
    struct Case {
        // The first piece must come from the word at this index, while later pieces may skip
        // words. From word 0, "cz" holds by passing over "time", but "ti" fails because "created"
        // does not start with "t".
        const char* query;
        std::size_t first;
        bool holds;
    };
    // A chain never goes back: "tc" and "zt" fail since the second letter's word lies earlier.
    // "timez" holds from word 1 as "time" and "z". An empty query and a start past the words give
    // false.
    const Case cases[] = {
        {"crti", 0, true},  {"ctz", 0, true},   {"cz", 0, true},  {"tc", 0, false},
        {"crtim", 0, true}, {"timez", 1, true}, {"ti", 0, false}, {"crez", 0, true},
        {"zt", 2, false},   {"", 0, false},     {"c", 5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(word_prefix_chain(u32(c.query), words, c.first), c.holds) << c.query;

    // Twelve like words and a 31-character query that no split satisfies: every split would be
    // tried again from every later word without the memo.
    const std::vector<std::u32string> like(12, u32("aaaaaaaaaaaaaaaaaaaa"));
    // The thirty letters "a" can be divided among the words in a great many ways, and each one
    // fails at the final "b". The answer must come from remembering failed places, not from trying
    // them all.
    EXPECT_FALSE(word_prefix_chain(u32(std::string(30, 'a') + "b"), like, 0));
    // The same words do satisfy a query of 31 letters "a", for example 20 from the first word and
    // 11 from the second, so the refusal above is due to the "b" and not to the length.
    EXPECT_TRUE(word_prefix_chain(u32(std::string(31, 'a')), like, 0));
    std::vector<std::string> labels(500,
                                    "aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa a");
    auto p = picks_of(labels);
    // Runs the costly query through the whole search over 500 labels, so the chain's cost has to
    // stay low for each label.
    search_field_picks(p, std::string(30, 'a') + "b");
    EXPECT_TRUE(p.matches.empty());
}

TEST(FieldPicks, ThePresentChoiceIsTheSameFieldAndPathElseTheField) {
    const std::vector<FieldPickValue> values = {{0, std::string("/a")},
                                                {0, std::string("/b")},
                                                {1, std::nullopt},
                                                {no_field, std::string("_created_at")},
                                                {no_field, std::string("_modified_at")}};
    struct Case {
        std::size_t field;
        std::optional<std::string> path;
        std::optional<std::size_t> current;
    };
    // A path that is gone falls back to the first option of its field, so "/gone" on field 0 gives
    // 0. For the system times the path has to decide, as both have no_field: "_modified_at" gives
    // 4, not 3.
    const Case cases[] = {
        {0, std::string("/b"), 1},
        {0, std::string("/gone"), 0},
        {1, std::nullopt, 2},
        {no_field, std::string("_modified_at"), 4},
        {3, std::nullopt, 3},  // a field gone from the table: the option at its index
        {9, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(current_field_option(values, c.field, c.path), c.current) << c.field;
}

TEST(FieldPicks, APickWritesTheRowAndKeepsItsOperatorValid) {
    const std::vector<model::Field> fields = {
        {"fld_name", "", "Name", model::FieldType::text()},
        {"fld_amount", "", "Amount", model::FieldType::number()},
        {"fld_done", "", "Done", model::FieldType::boolean()},
    };
    auto state = new_grid_view_state(3);
    set_column_fields(state, fields);
    state.filter_rows = {FilterRow{std::nullopt, "ac", std::nullopt, 0, Op::Contains}};
    state.sort_rows = {SortRow{std::nullopt, 0, true}};

    pick_filter_field(state, 0, 1, std::nullopt);  // Contains is no number operator
    EXPECT_EQ(state.filter_rows[0].field_index, 1u);
    EXPECT_EQ(state.filter_rows[0].op, Op::Eq);
    // Changing the field replaces the operator but keeps the typed value, here "ac" even under a
    // number operator. The text is emptied by an operator that takes no value.
    EXPECT_EQ(state.filter_rows[0].value_text, "ac");

    // The labels and operators run in parallel, so a position found in one serves for the other.
    // The list follows the row's present field, now Amount.
    const auto options = filter_row_operator_options(state, 0);
    ASSERT_FALSE(options.labels.empty());
    EXPECT_EQ(options.labels.front(), "Equals");
    EXPECT_EQ(options.position, 0u);
    // The state has one filter row, so row 3 gives an empty list.
    EXPECT_TRUE(filter_row_operator_options(state, 3).labels.empty());

    // An operator that takes no value empties the text and says so.
    const auto empty_at =
        std::find(options.operators.begin(), options.operators.end(), Op::IsEmpty) -
        options.operators.begin();
    // The true result means that the operator takes no value, so there is nothing left to type.
    EXPECT_TRUE(pick_filter_operator(state, 0, static_cast<std::size_t>(empty_at)));
    EXPECT_EQ(state.filter_rows[0].op, Op::IsEmpty);
    EXPECT_EQ(state.filter_rows[0].value_text, "");
    // False here means that nothing was picked, so the caller cannot tell this from an operator
    // that needs a value by the result alone.
    EXPECT_FALSE(pick_filter_operator(state, 0, 99)) << "past the list: nothing";
    EXPECT_EQ(state.filter_rows[0].op, Op::IsEmpty);

    pick_filter_field(state, 0, 2, std::nullopt);  // a boolean offers no empty test
    // The row held IsEmpty, which a boolean does not offer, so it falls to the boolean's first
    // operator.
    EXPECT_EQ(state.filter_rows[0].op, Op::IsTrue);
    pick_filter_field(state, 0, no_field, std::string("_created_at"));
    // The move from a boolean to a system time replaces the operator again, as IsTrue does not
    // apply to a time.
    EXPECT_EQ(state.filter_rows[0].op, Op::Is);
    EXPECT_EQ(state.filter_rows[0].path, std::optional<std::string>("_created_at"));
    pick_filter_field(state, 4, 0, std::nullopt);  // past the rows: nothing

    // The pick replaces the field index and path together. The third value, true, stays as it was
    // set.
    pick_sort_field(state, 0, no_field, std::string("_modified_at"));
    EXPECT_EQ(state.sort_rows[0], (SortRow{std::string("_modified_at"), no_field, true}));
    pick_sort_field(state, 2, 1, std::nullopt);
    // A pick for row 2 must not add a row to reach it: the single sort row remains.
    EXPECT_EQ(state.sort_rows.size(), 1u);
}

}  // namespace
}  // namespace zevadev::app
