// A stored run condition shown with field labels in place of field ids, and the live check's
// task: only the form it was started for takes its outcome.
#include "shell/table/enrichment/condition.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../grid_test_store.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

// Checks two parts of the run condition: the text rewrite that replaces field ids in braces with
// labels, and the delayed check that counts matching rows. The rewrite is a plain function tested
// from a table of cases. The check runs inside an EnrichmentSidebar entity over a two-row store,
// with the harness clock standing in for the wait, so each result is read only after the clock has
// been moved past the delay.
TEST(RunConditionTextTest, FieldIdsBecomeLabels) {
    // The id fld_email appears twice on purpose: the first pair wins, so "Second" must not show up
    // in a result.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"fld_email", "Email"}, {"fld_score", "Score"}, {"fld_email", "Second"}};
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Braces whose content is not a known id, is empty or never closes are left exactly as they
    // were.
    for (const Case& c : std::vector<Case>{
             {"{fld_email} != \"\"", "{Email} != \"\""},
             {"AND({fld_email}, {fld_score} > 5)", "AND({Email}, {Score} > 5)"},
             {"no braces at all", "no braces at all"},
             {"{} and {fld_score}", "{} and {Score}"},
             {"lone { brace", "lone { brace"},
             {"{unknown} = 1", "{unknown} = 1"},
             {"{a{fld_email}", "{a{fld_email}"},  // the name runs to the first "}"
             {"", ""},
         })
        EXPECT_EQ(rewrite_condition_field_refs(c.stored, pairs), c.shown) << c.stored;
}

// Starts with the condition enabled, since a disabled one would not be checked at all.
std::unique_ptr<MethodForm> form_with_condition(const std::string& text) {
    auto form = std::make_unique<MethodForm>();
    form->provider_id = "findymail";
    form->method_id = "email_finder";
    form->condition_enabled = true;
    form->condition_input.update(
        [&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, true, cx); });
    return form;
}

TEST(ConditionCheckTask, AFormReplacedDuringTheWaitNeverGetsTheOldCheck) {
    auto made = testing::make_grid_test_store(2);
    ASSERT_TRUE(made.has_value()) << made.error();
    auto& store = **made;
    ui::TestHarness h;
    EnrichmentSidebar start;
    start.store = local_store_access(store.workspace, store.access);
    start.table_id = store.table.id;
    start.app = &h.app();
    start.form = form_with_condition("{Name} == \"Name 0\"");
    auto entity = ui::make_entity<EnrichmentSidebar>(std::move(start));
    // Reads the index of the state variant: 0 is the state without a result and 2 is Counted, as
    // the std::get further down confirms.
    auto state_of = [&] {
        return entity.read([](const EnrichmentSidebar& s) {
            return std::get<std::unique_ptr<MethodForm>>(s.form)->condition.state.index();
        });
    };
    entity.update([&](EnrichmentSidebar& s, ui::EntityContext&) {
        // The weak handle is set before the refresh, as the entity can only be downgraded once it
        // exists.
        s.self = entity.downgrade();
        refresh_condition_check(s);
        // The form is swapped before the clock moves, so the pending check wakes up to a different
        // form than the one it began with.
        s.form = form_with_condition("{Name} == \"Name 1\"");  // the user opened another column
    });
    h.advance_clock(kConditionCheckDelay);
    EXPECT_EQ(state_of(), 0u) << "the replaced form's check was dropped with it";

    // Now the new form gets a check of its own, which shows that the earlier silence came from the
    // swap and not from a broken check.
    entity.update([&](EnrichmentSidebar& s, ui::EntityContext&) { refresh_condition_check(s); });
    h.advance_clock(kConditionCheckDelay);
    ASSERT_EQ(state_of(), 2u);
    entity.read([](const EnrichmentSidebar& s) {
        const auto& counted = std::get<ConditionPreview::Counted>(
            std::get<std::unique_ptr<MethodForm>>(s.form)->condition.state);
        // Only one of the two rows has the name "Name 1", while both were looked at.
        EXPECT_EQ(counted.counts.would_run, 1u);
        EXPECT_EQ(counted.counts.rows_considered, 2u);
    });

    // A disabled condition clears the result and starts nothing.
    entity.update([&](EnrichmentSidebar& s, ui::EntityContext&) {
        std::get<std::unique_ptr<MethodForm>>(s.form)->condition_enabled = false;
        refresh_condition_check(s);
    });
    EXPECT_EQ(state_of(), 0u);
    // Waiting the full delay again catches a check that was started in spite of the disabled
    // condition.
    h.advance_clock(kConditionCheckDelay);
    EXPECT_EQ(state_of(), 0u);
}

}  // namespace
}  // namespace zevadev::app
