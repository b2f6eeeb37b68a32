/*
 * Checks how cell edits become stored values, from choosing option ids to writing and clearing a
 * cell. The choice functions are run on hand-made values alone, while the write and clear
 * functions go through a connection to an in-memory workspace. Refused calls are compared by their
 * exact error text. The cell is then read back with SQL, so a write that reported an error but
 * still changed the row would be caught.
 */
#include "shell/edit/cell_writes.hpp"

#include <gtest/gtest.h>

#include "edit_test_store.hpp"
#include "zevadev/model/cell_json.hpp"

namespace zevadev::app {
namespace {

// A create action has only a name to offer, so it comes back in create_name, while choice_ids
// holds what is kept beside the new option: both current ids for a multi-select, none for a single
// one.
TEST(NextChoiceIds, EachActionOnSingleAndMultiSelect) {
    const std::vector<std::string> current = {"choice_a", "choice_b"};
    using K = ChoiceAction::Kind;
    struct Case {
        const char* name;
        ChoiceAction action;
        bool multi;
        std::vector<std::string> ids;
        std::optional<std::string> create;
    };
    // A pick on a multi-select works as a toggle: with choice_a and choice_b held, picking
    // choice_c gives three ids and picking choice_a leaves only choice_b. On a single select the
    // pick replaces whatever was held.
    const std::vector<Case> cases = {
        {"multi pick appends",
         {K::Pick, "choice_c"},
         true,
         {"choice_a", "choice_b", "choice_c"},
         std::nullopt},
        {"multi second pick removes", {K::Pick, "choice_a"}, true, {"choice_b"}, std::nullopt},
        {"single pick holds it alone", {K::Pick, "choice_c"}, false, {"choice_c"}, std::nullopt},
        {"remove", {K::Remove, "choice_b"}, true, {"choice_a"}, std::nullopt},
        {"multi create keeps the ids",
         {K::Create, "Gamma"},
         true,
         {"choice_a", "choice_b"},
         "Gamma"},
        {"single create empties", {K::Create, "Gamma"}, false, {}, "Gamma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto next = next_choice_ids(current, c.action, c.multi);
        EXPECT_EQ(next.choice_ids, c.ids);
        EXPECT_EQ(next.create_name, c.create);
    }
}

TEST(WrittenChoicesText, ACreatedNameIsShownOnce) {
    model::SelectConfig config;
    config.choices = {{model::ChoiceColor::Blue, "choice_a", "Alpha"},
                      {model::ChoiceColor::Cyan, "choice_b", "Beta"}};
    // The type knows only Alpha and Beta, so Gamma can reach the text only through the created
    // name. Beta is already shown through choice_b and must not be appended a second time.
    const auto type = model::FieldType::multi_select(config);
    const auto two = model::cell_value_from_texts({"choice_a", "choice_b"});
    EXPECT_EQ(written_choices_text(two, type, std::string("Gamma")), "Alpha, Beta, Gamma");
    EXPECT_EQ(written_choices_text(model::CellValue(), type, std::string("Gamma")), "Gamma");
    EXPECT_EQ(written_choices_text(two, type, std::string("Beta")), "Alpha, Beta");
    EXPECT_EQ(written_choices_text(two, type, std::nullopt), "Alpha, Beta");
}

TEST(WriteCellText, ShowsTheValueForItsFieldAndFlagsDates) {
    testing::EditTestStore s;
    model::DateOptions options;
    // Fixing the format makes the shown text equal the typed one, so the expected string doesn't
    // rest on the default format.
    options.format = model::DateFormat::Iso;
    s.add_fields({{"fld_due", "due", "Due", model::FieldType::date(options)},
                  {"fld_score", "score", "Score", model::FieldType::number()}});
    const auto record = s.add_row("Ada");
    struct Case {
        const char* name;
        std::string field_id;
        std::string text;
        std::optional<model::FieldType> type;
        std::string shown;
        std::optional<std::int64_t> date;
    };
    // The date's number is midnight UTC on 2024-03-10 in milliseconds. Only the date case expects
    // one; the others must leave it empty.
    const std::vector<Case> cases = {
        {"text", s.fields[0].id, "Grace", s.fields[0].field_type, "Grace", std::nullopt},
        {"date with its type", "fld_due", "2024-03-10", s.fields[1].field_type, "2024-03-10",
         1'710'028'800'000},
        {"number without a type is plain", "fld_score", "12.50", std::nullopt, "12.5",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = write_cell_text(s.connection(), record, c.field_id, c.text, c.type);
        // This must be fatal, because the next lines dereference the result.
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(written->display_text, c.shown);
        EXPECT_EQ(written->date_utc_ms, c.date);
    }
}

TEST(WriteCellText, FailuresAreSentencesNotCodes) {
    testing::EditTestStore s;
    const auto record = s.add_row("Ada");
    auto preview = write_cell_text(desktop_runtime::CloudPreviewConnection{}, record,
                                   s.fields[0].id, "Grace", std::nullopt);
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error(),
              "This workspace is still opening. Changes are available once it has opened.");
    auto unknown = write_cell_text(s.connection(), record, "fld_missing", "x", std::nullopt);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "invalid field");
    // Read after both refused writes, so it covers the preview connection and the unknown field
    // together.
    EXPECT_EQ(s.cell(record, s.fields[0].id), "Ada");

    auto cleared = clear_cell(s.connection(), s.table_id, record, s.fields[0].id);
    ASSERT_TRUE(cleared.has_value()) << cleared.error();
    // The store helper reads SQL NULL as an empty string, so this holds whether the key was
    // removed or its value emptied.
    EXPECT_EQ(s.cell(record, s.fields[0].id), "");
}

}  // namespace
}  // namespace zevadev::app
