// What a waterfall step's row shows of its key and method, for every key choice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_form/view.hpp"

namespace zevadev::app {
namespace {

using Kind = CredentialChoice::Kind;

// Checks two display helpers on steps filled in by hand, with no form and no catalog behind them.
// step_key_look turns a step's key choice, its saved keys and its managed price into an icon name,
// a short text and a longer one, while step_method_text shortens a row's title using the provider
// label.
TEST(WaterfallStepLook, KeyTriggerFollowsTheKeyChoice) {
    struct Case {
        const char* what;
        CredentialChoice choice;
        std::optional<std::uint32_t> price;  // hundredths per row on the managed key
        StepKeyLook look;
    };
    // Prices are divided by 100 and lose trailing zeros: 150 gives 1.5, 5 gives 0.05 and 200 gives
    // 2. Only the case of exactly 100 uses the singular "credit". Without a price, the words
    // "Zevadev credits" take the place of the amount in both texts.
    const Case cases[] = {
        {"managed, one credit",
         {Kind::Managed, ""},
         100,
         {"coins", "1 credit", "Acme key: Zevadev credits, 1 credit per row"}},
        {"managed, a fraction",
         {Kind::Managed, ""},
         150,
         {"coins", "1.5 credits", "Acme key: Zevadev credits, 1.5 credits per row"}},
        {"managed, cents",
         {Kind::Managed, ""},
         5,
         {"coins", "0.05 credits", "Acme key: Zevadev credits, 0.05 credits per row"}},
        {"managed, whole credits",
         {Kind::Managed, ""},
         200,
         {"coins", "2 credits", "Acme key: Zevadev credits, 2 credits per row"}},
        {"managed, not priced",
         {Kind::Managed, ""},
         std::nullopt,
         {"coins", "Zevadev credits", "Acme key: Zevadev credits, Zevadev credits per row"}},
        {"own key",
         {Kind::SavedKey, "k2"},
         std::nullopt,
         {"key-round", "Sales", "Acme key: your key Sales"}},
        {"own key since deleted",
         {Kind::SavedKey, "k_gone"},
         std::nullopt,
         {"key-round", "Your key", "Acme key: your key Your key"}},
        {"no key",
         {Kind::DefaultKey, ""},
         std::nullopt,
         {"circle-alert", "No key", "Add your Acme key to run this step"}},
    };
    for (const auto& c : cases) {
        WaterfallFormStep step;
        step.row.provider_id = "acme";
        step.row.provider_label = "Acme";
        // The choice k2 finds its label Sales here, while k_gone matches no entry and falls back
        // to "Your key".
        step.row.saved_keys = {{"k1", "Default", true}, {"k2", "Sales", false}};
        step.row.credential = c.choice;
        // Without a price in the case the step's managed_price stays unset, which differs from a
        // price of zero.
        if (c.price) step.managed_price = model::CreditPrice{*c.price};
        EXPECT_EQ(step_key_look(step), c.look) << c.what;
    }
}

TEST(WaterfallStepLook, MethodLineDropsTheProviderPrefixOnly) {
    struct Case {
        const char* title;
        const char* method;
    };
    // The prefix to drop is the whole label followed by the dot separator. "Acme Email finder"
    // lacks the separator and Acmecorp merely begins with the label, so both stay whole; comparing
    // the label alone would cut them.
    for (const auto& c : std::vector<Case>{
             {"Acme \u00b7 Email finder", "Email finder"},
             {"Email finder by Acme", "Email finder by Acme"},
             {"Acme Email finder", "Acme Email finder"},
             {"Acmecorp \u00b7 Email finder", "Acmecorp \u00b7 Email finder"},
         }) {
        WaterfallStepRow row;
        row.provider_label = "Acme";
        row.title = c.title;
        EXPECT_EQ(step_method_text(row), c.method) << c.title;
    }
}

}  // namespace
}  // namespace zevadev::app
