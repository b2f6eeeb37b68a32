/*
 * Checks the deduplication settings form, first through its plain functions and then through the
 * window. Fields and saved settings become a list of ticked or unticked match rows, and that list
 * together with two switches becomes the settings to store, or nothing when no change is needed.
 * The window tests follow the user's order: open the form, tick a key, preview, choose the
 * options, save. They also open the same folder as a second workspace, to test the stored rule or
 * to change rows behind the form.
 */
#include "shell/table/dedupe_form.hpp"

#include <gtest/gtest.h>

#include "shell/table/view_tools_fixture.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/statement.hpp"

namespace zevadev::app {
namespace {

using model::Field;
using model::FieldType;
using Tiers = std::vector<std::vector<std::string>>;

// Leaves out the key ids, so a comparison covers the order, the labels and the ticks.
std::vector<std::pair<std::string, bool>> shown(const std::vector<dedupe::MatchRow>& rows) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& r : rows) out.emplace_back(r.label, r.included);
    return out;
}

// With nothing saved, the suggested keys come first and ticked, then single columns unticked.
// Email and LinkedIn URL are not listed twice, but Domain and Full name return as candidates
// because only their combination was suggested. The date field gives no row.
TEST(DedupeFormRows, SuggestionsThenCandidatesThenSavedTiers) {
    const std::vector<Field> fields{Field{"f_email", "email", "Email", FieldType::text()},
                                    Field{"f_li", "li", "LinkedIn URL", FieldType::text()},
                                    Field{"f_domain", "domain", "Domain", FieldType::text()},
                                    Field{"f_name", "name", "Full name", FieldType::text()},
                                    Field{"f_seen", "seen", "Seen", FieldType::date()}};
    EXPECT_EQ(shown(build_match_rows(fields, std::nullopt)),
              (std::vector<std::pair<std::string, bool>>{{"Email", true},
                                                         {"LinkedIn URL", true},
                                                         {"Domain + Full name", true},
                                                         {"Domain", false},
                                                         {"Full name", false}}));

    const std::vector<Field> two{Field{"f_email", "email", "Email", FieldType::text()},
                                 Field{"f_co", "company", "Company", FieldType::text()}};
    // The third tier names a field the table no longer has. It matches no listed row, so it is
    // added at the end, and the missing field leaves an empty part in its label, " + Company".
    const model::TableDedupe saved{true, {{"f_co"}, {"f_email"}, {"f_gone", "f_co"}}, false};
    const auto rows = build_match_rows(two, saved);
    EXPECT_EQ(shown(rows), (std::vector<std::pair<std::string, bool>>{
                               {"Email", true}, {"Company", true}, {" + Company", true}}));
    // The list order differs from the saved order: saving stores the list's.
    const auto change = settings_change(rows, saved, true, false);
    // Both switches equal the saved ones, so the changed tier order alone is enough to produce a
    // change.
    ASSERT_TRUE(change);
    EXPECT_EQ(change->tiers, (Tiers{{"f_email"}, {"f_co"}, {"f_gone", "f_co"}}));
}

// Only ticked rows become tiers, so these two rows give {{"a"}}. No value means there is nothing
// to store: settings that were off and stay off are left alone even when the kept row choice
// differs, while turning them off stores the tiers along with the off state.
TEST(DedupeFormRows, SettingsChangeAndProgress) {
    std::vector<dedupe::MatchRow> rows{{{"a"}, "A", true}, {{"b"}, "B", false}};
    const model::TableDedupe on{true, {{"a"}}, false};
    const model::TableDedupe off{false, {{"a"}}, false};
    struct Case {
        const char* name;
        std::optional<model::TableDedupe> saved;
        bool keep_deduplicating, keep_newest;
        std::optional<model::TableDedupe> change;
    } cases[] = {
        {"never set, left off", std::nullopt, false, false, std::nullopt},
        {"never set, turned on", std::nullopt, true, true, model::TableDedupe{true, {{"a"}}, true}},
        {"unchanged", on, true, false, std::nullopt},
        {"turned off", on, false, false, model::TableDedupe{false, {{"a"}}, false}},
        {"stays off whatever else", off, false, true, std::nullopt},
        {"kept row changed", on, true, true, model::TableDedupe{true, {{"a"}}, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_change(rows, c.saved, c.keep_deduplicating, c.keep_newest), c.change)
            << c.name;
    // With the last tick gone there is no key to match on, so turning deduplication on yields no
    // settings.
    rows[0].included = false;
    EXPECT_FALSE(settings_change(rows, std::nullopt, true, false)) << "no key";

    // 30 of 40 remaining means 10 done, or 25 percent. More remaining than the total counts as 0
    // rather than a negative share, and a total of 0 counts as finished instead of dividing by
    // zero.
    for (auto [total, remaining, percent] : std::vector<std::tuple<int, int, int>>{
             {40, 30, 25}, {40, 50, 0}, {0, 0, 100}, {40, 0, 100}, {3, 2, 33}})
        EXPECT_EQ(progress_percent(total, remaining), std::uint64_t(percent));
}

class DedupeFormTest : public testing::ViewToolsShell {
protected:
    void click(std::string_view id) {
        ASSERT_TRUE(h_->click(id)) << id;
        settle();
    }
    // The dedupe entry is reached through the table settings, so these must be open and settled
    // before it is clicked.
    void open_form() {
        ASSERT_TRUE(h_->click("table-settings"));
        settle();
        click("dedupe");
    }
};

TEST_F(DedupeFormTest, KeepDeduplicatingSavesWithProgressAndRefusesADuplicateNewRow) {
    make_table({"ada@x.io", "bo@x.io", "ADA@x.io"});
    open();
    open_form();
    ASSERT_TRUE(h_->find("table-dedupe-modal"));
    EXPECT_TRUE(disabled("table-dedupe-save")) << "nothing to change yet";
    click("table-dedupe-key-0");
    click("table-dedupe-preview");
    EXPECT_EQ(text("table-dedupe-summary"), "1 duplicate row will be removed from 1 group");
    EXPECT_EQ(text("table-dedupe-remove"), "Also remove the 1 duplicate already in the table");
    click("table-dedupe-remove");
    click("table-dedupe-auto");
    EXPECT_EQ(text("table-dedupe-rule"), "A new row that matches a row already here is not added.");
    click("table-dedupe-save");
    // A save that succeeds closes the form; the failing one in the next test leaves it open.
    EXPECT_FALSE(h_->find("table-dedupe-modal"));
    EXPECT_EQ(names(), (std::vector<std::string>{"ada@x.io", "bo@x.io"}));

    // A second workspace on the same folder shows that the rule was stored and holds for a plain
    // row insert, without the form.
    desktop_runtime::AccessState access;
    auto opened = open_local_workspace(folder_, access);
    ASSERT_TRUE(opened.has_value());
    auto duplicate = storage::add_row(opened->workspace.writer->writer, table_id_,
                                      {{name_field_, model::CellValue::text("BO@x.io")}});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), model::StorageError::invalid_value("duplicate row"));
}

// Once the settings are stored, a removal that then fails leaves the form on the stored
// settings: it says they were saved, and a retry does not store them again.
TEST_F(DedupeFormTest, AFailedRemovalAfterStoringAdoptsTheStoredSettings) {
    make_table({"ada@x.io", "ada@x.io"});
    open();
    open_form();
    click("table-dedupe-key-0");
    click("table-dedupe-preview");
    click("table-dedupe-remove");
    click("table-dedupe-auto");
    // The duplicate goes before the save runs, so the removal finds nothing left.
    {
        // The block ends this second workspace before the form saves.
        desktop_runtime::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        auto& store = opened->workspace.writer->writer;
        // Picks the first of the two equal rows. Deleting it leaves one, so the preview the form
        // still holds promises a removal that no longer exists.
        auto st = storage::Statement::prepare(
                      store.connection(), "SELECT id FROM local_records ORDER BY position LIMIT 1")
                      .value();
        ASSERT_TRUE(st.step().value_or(false));
        const std::string first = st.text(0);
        ASSERT_TRUE(storage::delete_rows(store, table_id_, {first}));
    }
    click("table-dedupe-save");
    ASSERT_TRUE(h_->find("table-dedupe-modal"));
    // The message joins both results: the settings went in, then the removal failed.
    EXPECT_EQ(text("table-dedupe-message"), "The settings were saved. invalid no duplicates");
    EXPECT_TRUE(disabled("table-dedupe-save")) << "the stored settings are the form's now";
}

}  // namespace
}  // namespace zevadev::app
