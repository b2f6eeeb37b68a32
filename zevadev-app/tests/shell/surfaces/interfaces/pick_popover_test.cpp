// The block editor's pick list: search and keys over the shared field-pick ranking, a confirm
// mapped back to the row as built, the "none" row of field picks, and what a chart may split by.
#include "shell/surfaces/interfaces/pick_popover.hpp"

#include <gtest/gtest.h>

#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// Labels of a field pick: the "none" row, then fields whose ids are f0, f1, ...
const std::vector<std::string> kLabels{"No grouping", "Name", "Amount", "Stage", "Closed date",
                                       "Account name"};

// A row's position equals its stored index, and row 0 carries no field id. From row 1 on the id
// number is one less: "Stage" at row 3 is f2. The label texts are not read, just their count, so
// even an empty list gives the "none" row.
std::vector<FieldOption> rows_of(const std::vector<std::string>& labels) {
    std::vector<FieldOption> rows{{0, std::nullopt}};
    for (std::size_t i = 1; i < labels.size(); ++i)
        rows.push_back({i, "f" + std::to_string(i - 1)});
    return rows;
}

// `picked` is given as built, by its index in kLabels, not by its place among the filtered rows.
struct PickCase {
    const char* name;
    std::optional<std::size_t> current;
    std::string query;                // typed into the search field; empty types nothing
    std::vector<std::string> keys;    // then pressed, in order
    std::vector<std::string> shown;   // the rows drawn before the keys
    std::optional<FieldOption> picked;  // what Enter confirms; none: nothing confirmed
};

// The rows are compared after the typing and before the keys, so a wrong ranking shows apart from
// a wrong confirm.
TEST(PickPopover, SearchAndKeysConfirmTheRowAsBuilt) {
    // From row 5, the last, two downs stay on 5 and one up gives 4, which is f3. "am" starts
    // Amount and sits inside Name and Account name; Enter takes Amount although row 1, Name, was
    // current, so a search moves the highlight to its first match. That is why "name" needs a
    // single down to reach Account name, row 5, while without a query the first down lands on row
    // 0.
    const std::vector<PickCase> cases{
        {"the current row is highlighted", 3, "", {"enter"},
         kLabels, FieldOption{3, "f2"}},
        {"no current row highlights nothing", std::nullopt, "", {"enter"}, kLabels, std::nullopt},
        {"down from no highlight takes the first row", std::nullopt, "", {"down", "enter"},
         kLabels, FieldOption{0, std::nullopt}},
        {"up and down stop at the ends", 5, "", {"down", "down", "up", "enter"}, kLabels,
         FieldOption{4, "f3"}},
        {"a prefix ranks before a word and a substring", 1, "am", {"enter"},
         {"Amount", "Name", "Account name"}, FieldOption{2, "f1"}},
        {"a confirm maps the filtered position, not the unfiltered one", std::nullopt, "name",
         {"down", "enter"}, {"Name", "Account name"}, FieldOption{5, "f4"}},
        {"the search is case-insensitive and trimmed", std::nullopt, "  CLOSED ", {"enter"},
         {"Closed date"}, FieldOption{4, "f3"}},
        {"word-prefix pieces match last", std::nullopt, "acna", {"enter"}, {"Account name"},
         FieldOption{5, "f4"}},
        {"nothing left confirms nothing", 1, "zzz", {"enter"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::TestHarness h;
        auto list = picker_list_state(kLabels, rows_of(kLabels), c.current, "interface-field-option");
        // Collects each confirm instead of the last one, so a second event for one Enter fails the
        // size check. The row is resolved inside the handler, while the filter it refers to is
        // still in force.
        std::vector<std::optional<FieldOption>> confirmed;
        auto sub = list.subscribe<ui::ListConfirmed>([&](const ui::ListConfirmed& e) {
            confirmed.push_back(
                list.read([&](const PickList& l) { return l.delegate().option_at(e.row); }));
        });
        h.open_window(ui::AnyView(list));
        h.draw();
        const std::string search = list.read([](const PickList& l) { return l.options().id; }) +
                                   "-search";
        // The click puts the focus in the search field before typing; the keys are sent there too
        // when the query is empty.
        ASSERT_TRUE(h.click(search));
        if (!c.query.empty()) h.type(c.query);
        h.run_until_idle();
        h.draw();
        std::vector<std::string> shown;
        // Drawn rows are numbered from 0 by filtered position without gaps, so the first missing
        // id ends the list.
        for (std::size_t i = 0;; ++i) {
            auto row = h.find("interface-field-option:" + std::to_string(i));
            if (!row) break;
            shown.push_back(row->text);
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(static_cast<bool>(h.find("interface-field-option-empty")), c.shown.empty());
        for (const auto& k : c.keys) {
            // Each key settles before the next, since "down" sets the highlight that the following
            // key starts from.
            h.keystroke(k);
            h.run_until_idle();
        }
        if (c.picked) {
            ASSERT_EQ(confirmed.size(), 1u);
            EXPECT_EQ(confirmed[0], c.picked);
        } else {
            // No event at all is expected here, which is stricter than an event carrying an empty
            // option.
            EXPECT_TRUE(confirmed.empty());
        }
    }
}

// "date" leaves just "Closed date", drawn at position 0 but built as row 4. Position 0 of the
// unfiltered list is "No grouping", so a confirm that skipped the mapping would give {0, none}
// instead of {4, "f3"}.
TEST(PickPopover, AClickConfirmsTheClickedRowAfterASearch) {
    ui::TestHarness h;
    auto list = picker_list_state(kLabels, rows_of(kLabels), 0, "interface-field-option");
    std::vector<std::optional<FieldOption>> confirmed;
    auto sub = list.subscribe<ui::ListConfirmed>([&](const ui::ListConfirmed& e) {
        confirmed.push_back(list.read([&](const PickList& l) { return l.delegate().option_at(e.row); }));
    });
    h.open_window(ui::AnyView(list));
    h.draw();
    list.update([](PickList& l, ui::EntityContext&) { l.set_search_text("date"); });
    // Redrawn before the click, so that id 0 names the filtered row.
    h.draw();
    ASSERT_TRUE(h.click("interface-field-option:0"));
    h.run_until_idle();
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0], (FieldOption{4, "f3"}));
}

// Field rows start at 1 because the "none" row takes 0: fld_b, second in the list, is row 2. 0 is
// thus also the answer for an id that matches nothing.
TEST(PickPopover, AFieldPickIsCurrentOnItsFieldElseOnTheNoneRow) {
    const std::vector<std::pair<std::string, std::string>> fields{
        {"fld_a", "A"}, {"fld_b", "B"}, {"fld_a", "A again"}};
    EXPECT_EQ(field_pick_current(fields, "fld_b"), 2u);
    EXPECT_EQ(field_pick_current(fields, "fld_a"), 1u) << "the first with the id";
    EXPECT_EQ(field_pick_current(fields, "fld_gone"), 0u) << "a deleted field";
    EXPECT_EQ(field_pick_current(fields, std::nullopt), 0u);
    EXPECT_EQ(field_pick_current({}, "fld_a"), 0u) << "fields not loaded";
}

TEST(PickPopover, OnlyTextLikeFieldsSplitAChart) {
    auto field = [](std::string id, model::FieldType type) {
        model::Field f;
        f.id = id;
        f.label = id;
        f.field_type = std::move(type);
        return f;
    };
    // An empty result type stands for a formula whose result is not known; it must not be offered
    // as a split.
    auto formula = [](std::optional<model::FormulaResultType> result) {
        model::FormulaDefinition def;
        def.expression = "1";
        def.result_type = result;
        return model::FieldType::formula(std::move(def));
    };
    const std::vector<model::Field> fields{
        field("text", model::FieldType::text()),
        field("number", model::FieldType::number()),
        field("single", model::FieldType::single_select({})),
        field("multi", model::FieldType::multi_select({})),
        field("date", model::FieldType::date()),
        field("email", model::FieldType::email()),
        field("text_formula", formula(model::FormulaResultType::Text)),
        field("number_formula", formula(model::FormulaResultType::Number)),
        field("unknown_formula", formula(std::nullopt)),
    };
    std::vector<std::string> ids;
    for (const auto& [id, label] : split_by_fields(fields)) ids.push_back(id);
    // The fields keep their input order. A multi select is left out although a single select
    // passes, and a formula goes by its result type, not by being a formula.
    EXPECT_EQ(ids, (std::vector<std::string>{"text", "single", "email", "text_formula"}));
}

}  // namespace
}  // namespace zevadev::app
