// The checks a waterfall form passes before it is drawn as savable, over the built-in pack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_form/validation.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/catalog_access.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"
#include "zevadev/storage/tables/waterfall_queries.hpp"

namespace zevadev::app {
namespace {

namespace kit = connector_kit;
using Kind = WaterfallIssue::Kind;

// Runs the waterfall checks against the real provider pack for e-mail finders, so expected titles
// and input labels are read from the catalog and not written out. SetUp starts the pack and stores
// its methods and inputs; summary() then builds a summary with a chosen number of steps, and
// validate_waterfall_summary returns the ordered issues plus one optional need per pack input. The
// last test goes through validate_waterfall_form, which applies the same checks to a form.
class WaterfallValidationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pack has to be started before the queries below ask for its methods and inputs. A
        // fatal failure in SetUp also keeps the test body from running on empty lists.
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
        auto methods =
            storage::waterfall_methods_for_capability(storage::ResultCapability::email_finder);
        // At least two methods are required because a later test reads methods_[0] and methods_[1]
        // directly.
        ASSERT_TRUE(methods && methods->size() >= 2);
        methods_ = *methods;
        auto pack = storage::provider_pack_for_capability(storage::ResultCapability::email_finder);
        ASSERT_TRUE(pack.has_value());
        inputs_ = (*pack)->inputs;
    }
    WaterfallSummary summary(std::size_t steps, bool keyed, bool bound) {
        WaterfallSummary s;
        s.label = "Work email";
        for (std::size_t i = 0; i < steps; ++i) {
            // Wraps around the methods, so nine steps can be built from a shorter list: with two
            // methods, step 8 uses method 0 again.
            const auto& m = methods_[i % methods_.size()];
            s.steps.push_back({m.first, m.second, keyed});
        }
        // One flag for each pack input, in the same order as inputs_.
        s.inputs_bound.assign(inputs_.size(), bound);
        return s;
    }
    std::string title(std::size_t i) {
        // Uses the same wrap-around as summary(), so title(i) is the title of step i there.
        const auto& m = methods_[i % methods_.size()];
        return kit::provider_method_title(kit::provider_catalog(), m.first, m.second);
    }
    // Reduces the issues to their kinds, so a test can compare the order without the message
    // texts.
    static std::vector<Kind> kinds(const WaterfallValidation& v) {
        std::vector<Kind> out;
        for (const auto& i : v.issues) out.push_back(i.kind);
        return out;
    }
    std::vector<std::pair<std::string, std::string>> methods_;
    std::vector<std::pair<std::string, std::string>> inputs_;
};

TEST_F(WaterfallValidationTest, IssuesComeInTheirFixedOrder) {
    struct Case {
        const char* what;
        WaterfallSummary summary;
        std::vector<Kind> want;
    };
    auto unnamed = summary(0, true, true);
    unnamed.label.clear();
    // Eight steps is the upper limit and nine is over it. A single step without a key breaks two
    // rules, and the step count is reported ahead of the key.
    const std::vector<Case> cases = {
        {"two keyed steps, inputs bound", summary(2, true, true), {}},
        {"eight steps pass", summary(8, true, true), {}},
        {"no name, no steps", unnamed, {Kind::Label, Kind::Steps}},
        {"one step without a key", summary(1, false, true), {Kind::Steps, Kind::StepKey}},
        {"nine steps", summary(9, true, true), {Kind::Steps}},
    };
    for (const auto& c : cases) {
        const auto v = validate_waterfall_summary(c.summary);
        EXPECT_EQ(kinds(v), c.want) << c.what;
        // The needs keep one slot per pack input even when all inputs are bound.
        EXPECT_EQ(v.input_needs.size(), inputs_.size()) << c.what;
    }
    const auto nine = validate_waterfall_summary(summary(9, false, true));
    // One issue for the count plus nine for the keys. The key issue of step i therefore sits at i
    // + 1, and the last one, at 9, has index 8.
    ASSERT_EQ(nine.issues.size(), 10u);
    EXPECT_EQ(nine.issues[0].message, "Use at most 8 providers");
    EXPECT_EQ(nine.issues[1].message, title(0) + " needs a key");
    EXPECT_EQ(nine.issues[9].index, 8u);
    const auto one = validate_waterfall_summary(summary(1, false, true));
    EXPECT_EQ(one.issues[0].message, "Add at least 2 providers");
    EXPECT_EQ(waterfall_issue_message(one, Kind::StepKey, 0), title(0) + " needs a key");
    // There is no second step, so the lookup finds no issue and returns no message.
    EXPECT_EQ(waterfall_issue_message(one, Kind::StepKey, 1), std::nullopt);
}

TEST_F(WaterfallValidationTest, AnUnboundInputIsReportedOnceNamingTheFirstStepNeedingIt) {
    auto s = summary(3, true, false);
    s.inputs_bound.clear();  // shorter than the pack's inputs: every input is unbound
    const auto v = validate_waterfall_summary(s);
    ASSERT_EQ(v.input_needs.size(), inputs_.size());
    bool some_need = false;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        // An input that no step requires has an empty slot even though it is unbound.
        if (!v.input_needs[i]) continue;
        some_need = true;
        EXPECT_NE(v.input_needs[i]->find(" needs " + inputs_[i].second), std::string::npos);
        // Looking up the issue by kind and input index gives the same text as the need itself.
        EXPECT_EQ(waterfall_issue_message(v, Kind::Input, i), v.input_needs[i]);
    }
    EXPECT_TRUE(some_need) << "some input of the e-mail finders is required";
    std::size_t input_issues = 0;
    // The comparison adds 1 for an input issue and 0 for any other kind.
    for (const auto& i : v.issues) input_issues += i.kind == Kind::Input;
    std::size_t needed = 0;
    for (const auto& n : v.input_needs) needed += n.has_value();
    EXPECT_EQ(input_issues, needed) << "one issue per needed input, however many steps need it";

    // The same step twice: the need names it once, as the earlier one.
    auto twice = summary(1, true, false);
    // Passing an element of the vector to its own push_back is allowed; the copy is right even if
    // the storage has to grow.
    twice.steps.push_back(twice.steps.front());
    const auto again = validate_waterfall_summary(twice);
    for (const auto& n : again.input_needs) {
        if (n) {
            // rfind limited to position 0 is a test for the beginning of the text: it returns 0
            // only if the message starts with that title.
            EXPECT_EQ(n->rfind(title(0) + " needs ", 0), 0u) << *n;
        }
    }
}

TEST_F(WaterfallValidationTest, ACapabilityWithoutPackHasNoProviders) {
    auto s = summary(2, true, true);
    // The steps are keyed and within the limits, so the one issue left comes from the capability
    // having no pack. It is reported under the Steps kind with its own message.
    s.capability = storage::ResultCapability::record;
    const auto v = validate_waterfall_summary(s);
    EXPECT_TRUE(v.input_needs.empty());
    EXPECT_EQ(kinds(v), std::vector<Kind>{Kind::Steps});
    EXPECT_EQ(v.issues[0].message, "Providers are unavailable");
}

TEST_F(WaterfallValidationTest, TheFormIsReadWithItsNameTrimmedAndItsStepKeys) {
    WaterfallModel model;
    // Blanks only, so the trimmed name is empty and gives the Label issue.
    model.name = "   ";
    for (std::size_t i = 0; i < 2; ++i) {
        WaterfallStepRow row;
        row.provider_id = methods_[i].first;
        row.method_id = methods_[i].second;
        row.title = "stored title";
        // The managed key satisfies the key check, while DefaultKey counts as having no key, so
        // only step 1 is reported.
        row.credential = i == 0 ? CredentialChoice{CredentialChoice::Kind::Managed, ""}
                                : CredentialChoice{CredentialChoice::Kind::DefaultKey, ""};
        model.steps.push_back(row);
    }
    // Binds every input, so no Input issue can appear among the expected kinds. The same column
    // may serve several inputs.
    model.input_mapping.assign(inputs_.size(), std::string("fld_x"));
    auto form = build_waterfall_form(model, std::nullopt);
    const auto v = validate_waterfall_form(*form);
    EXPECT_EQ(kinds(v), (std::vector<Kind>{Kind::Label, Kind::StepKey}));
    EXPECT_EQ(v.issues[1].index, 1u);
    EXPECT_EQ(v.issues[1].message, title(1) + " needs a key") << "the catalog's title, not the row's";
}

}  // namespace
}  // namespace zevadev::app
