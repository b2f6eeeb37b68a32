// The pieces every enrichment sidebar form draws: price text, run-condition references and
// section, header, body and footer, the collapsed rail, and the inline key entry.
#include "shell/table/enrichment/form_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../table_flow_fixture.hpp"
#include "shell/table/enrichment/condition_refs.hpp"
#include "shell/table/enrichment/condition_section.hpp"
#include "shell/table/enrichment/key_entry_block.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connectors/provider_pack.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;

// Amounts come in as hundredths of a credit: 150 and 300 print as 1.5 and 3, with trailing zeros
// dropped and an en dash between them. Equal ends print once. The singular is used for exactly 1,
// so 5 gives "0.05 credits". The unit code only picks the ending.
TEST(PriceText, AmountAndUnit) {
    struct Case {
        std::uint32_t low, high;
        std::uint8_t unit;
        const char* want;
    };
    // Codes 0 and 1 both end in "per row", 3 and 4 add no ending, and 9 reads like 2, "per
    // record".
    const Case cases[] = {
        {150, 300, 0, "1.5\u20133 credits per row"},
        {100, 100, 2, "1 credit per record"},
        {100, 100, 1, "1 credit per row"},
        {250, 250, 3, "2.5 credits"},
        {5, 5, 4, "0.05 credits"},
        {200, 200, 9, "2 credits per record"},
        {100, 125, 4, "1\u20131.25 credits"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(price_text({c.low}, {c.high}, c.unit), c.want) << c.low << "-" << c.high;
}

// A braced label is swapped for the field's id only if exactly one field carries that label and
// the braced text is not an id already. Everything else is copied through unchanged, so a text
// that is already resolved can go through again.
TEST(ResolveConditionFieldRefs, LabelsBecomeIdsOnlyWhenUnambiguous) {
    // The list sets two traps: fld_a and fld_b share a label, and the label of fld_c is the id of
    // the first field. A lookup by label alone would turn {fld_email} into {fld_c}.
    const std::vector<FieldChoice> fields = {
        {"fld_email", "Email"}, {"fld_a", "Name"}, {"fld_b", "Name"}, {"fld_c", "fld_email"}};
    struct Case {
        const char* text;
        const char* want;
    };
    // An unclosed brace and an empty pair are copied as they stand. The empty pair does not end
    // the scan, since {Email} after it is still replaced, and neither does an unknown name.
    const Case cases[] = {
        {"{Email} != \"\" and len({Email}) > 3", "{fld_email} != \"\" and len({fld_email}) > 3"},
        {"{fld_email}", "{fld_email}"},  // an id stays though another field has it as label
        {"{Name} = 1", "{Name} = 1"},    // two fields are labelled Name
        {"{email}", "{email}"},          // case counts
        {"{Email", "{Email"},
        {"{} {Email}", "{} {fld_email}"},
        {"", ""},
        {"{Email}{fld_c}", "{fld_email}{fld_c}"},
        {"{Unknown} and {Email}", "{Unknown} and {fld_email}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_condition_field_refs(c.text, fields), c.want) << c.text;
}

// Labels and outcomes are paired by index and the shorter list sets the number of lines: three
// labels with two outcomes give two lines.
TEST(ConditionSampleRows, OneLinePerRowThatHasAnOutcome) {
    using O = dr::RunOutcome;
    ConditionPreview::Counted counted;
    counted.row_labels = {"Ada", "Bob", "Cy"};
    counted.outcomes = {O::WouldRun, O::Failed};
    const auto rows = condition_sample_rows(counted);
    ASSERT_EQ(rows.size(), 2u);
    // The last member marks a failure: it is false for a row that would run and for a skipped one,
    // and true for Failed.
    EXPECT_EQ(rows[0], (ConditionSampleRow{"Ada", "Call", false}));
    EXPECT_EQ(rows[1], (ConditionSampleRow{"Bob", "Failed", true}));
    // Two pushes make four outcomes for three labels. The last line is still Cy, so the outcome
    // without a label adds no line.
    counted.outcomes.push_back(O::Skipped);
    counted.outcomes.push_back(O::Skipped);
    EXPECT_EQ(condition_sample_rows(counted).back(),
              (ConditionSampleRow{"Cy", "Not triggered", false}));
    // The optional second part is a position. When present it goes in front of the message with
    // one space between; when absent the message stands alone.
    EXPECT_EQ(condition_failure_text({"Unknown field", std::nullopt}), "Unknown field");
    EXPECT_EQ(condition_failure_text({"Unknown field", "Line 1:"}), "Line 1: Unknown field");
}

// The sidebar opened on a method pick of the Leads table.
class SidebarFrameTest : public TableFlowTest {
protected:
    void SetUp() override {
        TableFlowTest::SetUp();
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
        make_leads({"Ada", "Bob"});
        open();
    }
    // Opens the sidebar directly from a hand-made pick and so skips the column menu. The title is
    // fixed whatever the method, and the header test reads it back as the suggested label. The
    // final ASSERT leaves only this helper, so a test goes on to its next line even if the rail
    // did not open.
    void open_pick(const std::string& provider, const std::string& method) {
        EnrichmentPick pick;
        pick.key = provider + ":" + method;
        pick.provider_id = provider;
        pick.method_id = method;
        pick.title = "Find email";
        change([&](Shell& s) {
            SidebarTarget target;
            target.pick = pick;
            open_enrichment_sidebar(s, std::move(target), h_->app());
        });
        settle();
        ASSERT_TRUE(h_->find("enrichment-rail"));
    }
    // Changes the sidebar's state from outside, as an event handler would. The notify marks it for
    // redraw, and settle comes after the shell read has ended, so tests can look at elements right
    // after the call.
    template <class F>
    void on_sidebar(F f) {
        shell_.read([&](const Shell& s) {
            // An ASSERT in a lambda returns from the lambda alone: with no sidebar open, f is not
            // run and the test is marked as failed.
            ASSERT_TRUE(s.enrichment_sidebar);
            s.enrichment_sidebar->update([&](EnrichmentSidebar& sb, ui::EntityContext& cx) {
                f(sb);
                cx.notify();
            });
        });
        settle();
    }
    // Lets the method form past the connection gate, as a saved key would.
    void as_if_a_key_was_saved() {
        on_sidebar([](EnrichmentSidebar& sb) {
            // std::get throws if the form holds another alternative, so call this only while a
            // method form is open.
            auto& m = *std::get<std::unique_ptr<MethodForm>>(sb.form);
            // The flag is stored separately from the list, so both are set together to keep them
            // in agreement.
            m.has_saved_keys = true;
            m.saved_keys = {{"crd_1", "Work", true}};
            // Without a saved key the inline entry opens by itself. Clearing its provider closes
            // it, as nothing here goes through the entry's own save.
            sb.key_entry.provider.reset();
        });
    }
    bool sidebar_open() {
        return shell_.read([](const Shell& s) { return s.enrichment_sidebar.has_value(); });
    }
    // Reads the optional without a check, so take the handle while the sidebar is open. Being
    // weak, it does not keep the sidebar alive after a close.
    ui::WeakEntity<EnrichmentSidebar> sidebar_handle() {
        return shell_.read([](const Shell& s) { return s.enrichment_sidebar->downgrade(); });
    }
};

TEST_F(SidebarFrameTest, HeaderBodyAndFooterOfTheMethodForm) {
    open_pick("findymail", "email_finder");
    EXPECT_TRUE(h_->find("enrichment-rail-header"));
    EXPECT_EQ(text("enrichment-rail-capability"), "Find email");
    EXPECT_EQ(h_->find("enrichment-rail-title")->description, "Find email")
        << "an empty name shows the suggested label";
    // The click puts the focus in the label input, and all typing below goes there.
    ASSERT_TRUE(h_->click("enrichment-label-input"));
    h_->type("   ");
    settle();
    EXPECT_EQ(h_->find("enrichment-rail-title")->description, "Find email")
        << "blank counts as empty";
    // Typing appends, so the input now holds three blanks followed by the name. The title shows
    // the name alone, which means it is trimmed and not merely tested for being blank.
    h_->type("Work email");
    settle();
    EXPECT_EQ(h_->find("enrichment-rail-title")->description, "Work email");
    EXPECT_TRUE(h_->find("enrichment-rail-body"));
    EXPECT_EQ(text("enrichment-save"), "Create column");
    EXPECT_TRUE(h_->find("enrichment-save")->disabled) << "an incomplete form cannot be saved";
    EXPECT_FALSE(h_->find("enrichment-cancel")->disabled);

    // The flag is set by hand and no save is started, so the saving state lasts until the sidebar
    // is closed.
    on_sidebar([](EnrichmentSidebar& sb) { sb.saving = true; });
    EXPECT_EQ(text("enrichment-save"), "Creating…");
    EXPECT_TRUE(h_->find("enrichment-cancel")->disabled) << "Cancel waits for the save";
    // Cancel is disabled here and the click has no effect, while Close, a few lines on, takes no
    // notice of the running save.
    pick("enrichment-cancel");
    EXPECT_TRUE(sidebar_open());
    pick("enrichment-close");
    EXPECT_FALSE(sidebar_open()) << "Close works while a save runs";
    EXPECT_FALSE(h_->find("enrichment-rail"));

    // The new sidebar starts with saving off. If the flag were carried over from the closed one,
    // Cancel would still be disabled here.
    open_pick("findymail", "email_finder");
    pick("enrichment-cancel");
    EXPECT_FALSE(sidebar_open()) << "Cancel closes like Close";

    // A method that is not offered for columns: the note, no gate, no saving.
    open_pick("emailbison", "campaign_create");
    EXPECT_TRUE(h_->find("enrichment-method-unavailable"));
    EXPECT_FALSE(h_->find("enrichment-connect"));
    EXPECT_TRUE(h_->find("enrichment-save")->disabled);
}

// Collapsing affects what is drawn and not the form behind it: the header and inputs are gone from
// the element list, yet the typed label is back after expanding.
TEST_F(SidebarFrameTest, ACollapsedRailKeepsTheFormAndALateClickDoesNothing) {
    open_pick("findymail", "email_finder");
    ASSERT_TRUE(h_->click("enrichment-label-input"));
    h_->type("Kept");
    pick("enrichment-collapse");
    EXPECT_TRUE(h_->find("enrichment-expand"));
    EXPECT_FALSE(h_->find("enrichment-rail-header"));
    EXPECT_FALSE(h_->find("enrichment-label-input"));
    // An upper bound on the width, so a narrower collapsed rail would pass as well.
    EXPECT_LE(h_->find("enrichment-rail")->bounds.size.width, 41);
    pick("enrichment-expand");
    EXPECT_EQ(text("enrichment-label-input"), "Kept");

    // The handle has to be taken before the close, because sidebar_handle needs an open sidebar.
    // It then plays the part of a click handler that fires too late.
    const auto weak = sidebar_handle();
    pick("enrichment-close");
    bool ran = false;
    update_enrichment_sidebar(weak, [&](EnrichmentSidebar&, ui::EntityContext&) { ran = true; });
    EXPECT_FALSE(ran) << "a closed sidebar takes no more clicks";
}

TEST_F(SidebarFrameTest, LoadErrorRowRetriesTheSavedRequestLists) {
    open_pick("findymail", "email_finder");
    EXPECT_FALSE(h_->find("http-load-retry"));
    const auto weak = sidebar_handle();
    on_sidebar([&](EnrichmentSidebar& sb) {
        // A retry that started a load would add a task, so an unchanged count shows that it
        // returned early.
        const std::size_t tasks = sb.tasks.size();
        retry_sidebar_load(sb, weak, h_->app());
        EXPECT_EQ(sb.tasks.size(), tasks) << "no load error: nothing";
        // The message is set only after the retry above has run. Set earlier, it would have
        // counted as a load error and started a load.
        sb.http_message = "Workspace store is unavailable.";
    });
    EXPECT_EQ(text("enrichment-error"), "Workspace store is unavailable.");
    pick("http-load-retry");
    EXPECT_FALSE(h_->find("http-load-retry")) << "Retry clears the error first";
}

// The condition's preview is written straight into the form, so each state can be shown without a
// real check of a condition.
TEST_F(SidebarFrameTest, RunConditionSectionShowsTheStoredPreview) {
    open_pick("findymail", "email_finder");
    as_if_a_key_was_saved();
    ASSERT_TRUE(h_->find("enrichment-condition"));
    EXPECT_EQ(text("enrichment-condition"), "Run only when a condition matches");
    EXPECT_FALSE(h_->find("enrichment-condition-input"));
    on_sidebar([](EnrichmentSidebar& sb) {
        std::get<std::unique_ptr<MethodForm>>(sb.form)->condition.state =
            ConditionPreview::Failed{"Unknown field", std::nullopt};
    });
    EXPECT_FALSE(h_->find("enrichment-condition-error")) << "off: a stored preview stays hidden";

    // Switching on with an empty text drops the failure stored above. It is not just hidden: the
    // same state, stored again below with the text still empty, is drawn.
    pick("enrichment-condition");
    EXPECT_TRUE(h_->find("enrichment-condition")->checked);
    EXPECT_TRUE(h_->find("enrichment-condition-input"));
    EXPECT_FALSE(h_->find("enrichment-condition-error")) << "on without a text: nothing to check";
    on_sidebar([](EnrichmentSidebar& sb) {
        std::get<std::unique_ptr<MethodForm>>(sb.form)->condition.state =
            ConditionPreview::Failed{"Unknown field", std::nullopt};
    });
    EXPECT_EQ(text("enrichment-condition-error"), "Unknown field");

    struct Case {
        std::uint64_t matched, sampled, table;
        const char* sentence;
    };
    // The wording depends on whether the sample covers the table. With 40 of 40 rows the short
    // sentence is enough; with 100 of 2,500 it says "first 100" and adds the table size with a
    // thousands separator.
    const Case cases[] = {
        {12, 40, 40, "Would run on 12 of 40 rows"},
        {7, 100, 2500, "Would run on 7 of the first 100 rows (2,500 in the table)"}};
    for (const auto& c : cases) {
        on_sidebar([&](EnrichmentSidebar& sb) {
            // The sentence is built from the counts and the lines from the outcomes. The two are
            // independent here: 12 matches stand beside only two outcomes.
            ConditionPreview::Counted counted;
            counted.row_labels = {"Ada", "Bob", "Cy"};
            counted.outcomes = {dr::RunOutcome::WouldRun, dr::RunOutcome::Failed};
            counted.counts.would_run = c.matched;
            counted.counts.rows_considered = c.sampled;
            counted.counts.table_rows = c.table;
            std::get<std::unique_ptr<MethodForm>>(sb.form)->condition.state = counted;
        });
        EXPECT_EQ(text("enrichment-condition-preview"), c.sentence);
        EXPECT_FALSE(h_->find("enrichment-condition-error"));
        // The prefix matches the line and its outcome element, so two lines give four. The third
        // label has no outcome and gets no line.
        EXPECT_EQ(h_->find_prefix("enrichment-condition-row-").size(), 4u)
            << "two lines, each with its outcome";
        EXPECT_EQ(text("enrichment-condition-row-1-outcome"), "Failed");
    }
    pick("enrichment-condition");
    EXPECT_FALSE(h_->find("enrichment-condition-input"));
}

TEST_F(SidebarFrameTest, CredentialPickerListsDefaultsFirstAndAddsKeys) {
    open_pick("findymail", "email_finder");
    on_sidebar([](EnrichmentSidebar& sb) {
        auto& m = *std::get<std::unique_ptr<MethodForm>>(sb.form);
        m.has_saved_keys = true;
        // Stored as A, B, C with B and C as defaults. The menu must list B, C, A: defaults come
        // first and each group keeps its stored order.
        m.saved_keys = {{"crd_a", "A", false}, {"crd_b", "B", true}, {"crd_c", "C", true}};
        sb.key_entry.provider.reset();
    });
    EXPECT_EQ(text("enrichment-key-label"), "API key");
    EXPECT_EQ(text("enrichment-credential"), "B") << "no choice: the first default key";
    pick("enrichment-credential");
    std::vector<std::string> order;
    // The prefix also finds the check mark inside an entry, so ids with "mark" are left out. The
    // picker button itself lacks the final hyphen and is not matched.
    for (const auto& e : h_->find_prefix("enrichment-credential-"))
        if (e.id.find("mark") == std::string::npos) order.push_back(e.id);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "enrichment-credential-crd_b", "enrichment-credential-crd_c",
                         "enrichment-credential-crd_a", "enrichment-credential-add"}));
    EXPECT_TRUE(h_->find("enrichment-credential-crd_b")->checked);
    pick("enrichment-credential-crd_a");
    EXPECT_EQ(text("enrichment-credential"), "A");
    // A chosen id that is no longer in saved_keys does not fall back to the default key B. The
    // button asks for a choice and the menu checks neither A nor B.
    on_sidebar([](EnrichmentSidebar& sb) {
        std::get<std::unique_ptr<MethodForm>>(sb.form)->credential = {
            CredentialChoice::Kind::SavedKey, "crd_gone"};
    });
    EXPECT_EQ(text("enrichment-credential"), "Select key") << "a deleted key";
    pick("enrichment-credential");
    for (const char* id : {"enrichment-credential-crd_a", "enrichment-credential-crd_b"})
        EXPECT_FALSE(h_->find(id)->checked) << id;
    pick("enrichment-credential-add");
    ASSERT_TRUE(h_->find("enrichment-key-entry"));
    EXPECT_EQ(text("enrichment-key-name"), "Key name")
        << "not a first key: empty, the placeholder shows";
    EXPECT_TRUE(h_->find("enrichment-key-name")->focused);
}

TEST_F(SidebarFrameTest, KeyEntryPartsFocusAndErrorsFollowTheProvider) {
    open_pick("emailbison", "lead_get");
    ASSERT_TRUE(h_->find("enrichment-key-entry")) << "no saved key: the entry is open";
    // A Url part, then a Secret part, in catalog order; the first takes the focus.
    const auto url = h_->find("enrichment-key-part-instance_url");
    const auto token = h_->find("enrichment-key-part-api_token");
    ASSERT_TRUE(url && token);
    // Elements are compared by their vertical position, because the order on screen is what
    // counts: the URL, the token, then the key value.
    EXPECT_LT(url->bounds.origin.y, token->bounds.origin.y);
    EXPECT_LT(token->bounds.origin.y, h_->find("enrichment-key-value")->bounds.origin.y);
    shell_.read([](const Shell& s) {
        s.enrichment_sidebar->read([](const EnrichmentSidebar& sb) {
            const auto& parts = sb.key_entry.fields;
            // Guards the two indexed reads that follow, as it leaves this lambda when the count is
            // wrong.
            ASSERT_EQ(parts.size(), 2u);
            parts[0].input.read([](const ui::TextInput& t) {
                EXPECT_EQ(t.options().placeholder, "Instance URL, https://mail.example.com");
                EXPECT_FALSE(t.options().masked);
            });
            parts[1].input.read([](const ui::TextInput& t) {
                EXPECT_EQ(t.options().placeholder, "Paste your API token");
                EXPECT_TRUE(t.options().masked);
            });
        });
    });
    // The first key of a provider gets a name filled in, unlike one added from the picker, whose
    // name starts empty.
    EXPECT_EQ(text("enrichment-key-name"), "Default");

    // A message of one provider is not shown for another; a new start replaces parts and message.
    on_sidebar([](EnrichmentSidebar& sb) {
        sb.key_entry.error = {{"findymail", "Enter your API key."}};
    });
    EXPECT_FALSE(h_->find("enrichment-key-error"));
    on_sidebar([](EnrichmentSidebar& sb) {
        sb.key_entry.error = {{"emailbison", "Enter a name for this key."}};
    });
    EXPECT_EQ(text("enrichment-key-error"), "Enter a name for this key.");
    const auto weak = sidebar_handle();
    on_sidebar([&](EnrichmentSidebar& sb) {
        // The false says that this is not the provider's first key: the name stays empty and takes
        // the focus. This provider has no extra parts, so the list from the previous provider must
        // be gone.
        begin_key_entry(sb, weak, "findymail", false, &h_->window(), h_->app());
        EXPECT_TRUE(sb.key_entry.fields.empty());
        EXPECT_FALSE(sb.key_entry.error);
        EXPECT_EQ(sb.key_entry.name_input.read([](const ui::TextInput& t) { return t.text(); }),
                  "");
        EXPECT_TRUE(h_->window().is_focused(
            sb.key_entry.name_input.read([](const ui::TextInput& t) { return t.focus_handle(); })));
        // A second start within the same update replaces the first before anything is drawn, so
        // the screen goes straight back to the two-part entry.
        begin_key_entry(sb, weak, "emailbison", true, &h_->window(), h_->app());
    });
    EXPECT_TRUE(h_->find("enrichment-key-part-instance_url")->focused)
        << "a first key focuses the first part";

    // While a save runs every input and both buttons are disabled and Save spins.
    on_sidebar([](EnrichmentSidebar& sb) { sb.key_entry.saving = true; });
    for (const char* id : {"enrichment-key-save", "enrichment-key-cancel", "enrichment-key-value"})
        EXPECT_TRUE(h_->find(id)->disabled) << id;
    EXPECT_TRUE(h_->find("enrichment-key-save-busy"));
    pick("enrichment-key-cancel");
    EXPECT_TRUE(h_->find("enrichment-key-entry")) << "a disabled Cancel does nothing";
    // The save never ran, so its flag is cleared by hand. Cancel works again and leaves the button
    // for adding a key in place of the entry.
    on_sidebar([](EnrichmentSidebar& sb) { sb.key_entry.saving = false; });
    EXPECT_FALSE(h_->find("enrichment-key-save-busy"));
    pick("enrichment-key-cancel");
    EXPECT_FALSE(h_->find("enrichment-key-entry"));
    EXPECT_TRUE(h_->find("enrichment-key-add-emailbison"));
}

}  // namespace
}  // namespace zevadev::app
