// The catalog's picks: their order, the pack pick, the modal's kinds, the search filter, the
// category list, and the texts the catalog shows for a pick and for its load state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/catalog_modal.hpp"
#include "shell/table/enrichment/picks.hpp"

namespace zevadev::app {
namespace {

// Builds one listed method for the sample catalog. The kind defaults to RowEnrich, so a row names
// a kind just where the modal's filter by kind matters.
PickSourceMethod method(std::string id, std::string label, PickMethodKind kind = PickMethodKind::RowEnrich) {
    PickSourceMethod m;
    m.id = std::move(id);
    m.label = std::move(label);
    // Reads m.label, not label: the parameter was moved from two lines up and no longer holds a
    // dependable value.
    m.summary = "does " + m.label;
    m.kind = kind;
    return m;
}

// Builds one provider. built_in decides the tier of its picks: the default true gives Official,
// false gives Community.
PickSourceProvider provider(std::string id, std::string label, std::string category,
                            std::vector<PickSourceMethod> methods, bool built_in = true) {
    PickSourceProvider p;
    p.id = std::move(id);
    p.label = std::move(label);
    p.category = std::move(category);
    // Copied from p.id because id has already been moved from.
    p.icon_key = p.id;
    p.built_in = built_in;
    p.methods = std::move(methods);
    return p;
}

std::vector<std::string> keys(const std::vector<EnrichmentPick>& picks) {
    std::vector<std::string> out;
    for (const auto& p : picks) out.push_back(p.key);
    return out;
}

// The same for the filter's result, which is a list of pointers to picks rather than copies.
std::vector<std::string> keys(const std::vector<const EnrichmentPick*>& picks) {
    std::vector<std::string> out;
    for (const auto* p : picks) out.push_back(p->key);
    return out;
}

// The providers are listed out of order on purpose, so a pick list that kept catalog order would
// fail. Between them they hold a blank category, two spellings of one category, two methods titled
// "Find email", one unlisted method and one method of each kind other than RowEnrich.
std::vector<PickSourceProvider> sample_catalog() {
    auto hidden = method("hidden", "Hidden");
    hidden.not_listed = true;
    auto finder = method("find_email", "Find email");
    // Set on Beta's method alone, so a search for linkedin_url can tell it from Gamma's method of
    // the same id and title.
    finder.required_inputs = {"linkedin_url"};
    return {
        provider("zeta", "Zeta", "  ", {method("lookup", "Lookup")}),
        provider("beta", "Beta", "Email enrichment",
                 {finder, hidden, method("people", "People search", PickMethodKind::ListImport),
                  method("push", "Push", PickMethodKind::RowAction)}),
        provider("alpha", "Alpha", "email enrichment", {method("verify", "Verify email")}),
        provider("gamma", "Gamma", "Email enrichment", {method("find_email", "Find email"),
                                                          method("sync", "Sync", PickMethodKind::ProviderAction)},
                 false),
    };
}

TEST(EnrichmentPicksTest, OrderKindsAndThePackPick) {
    // Comparing categories by lower case matters here: by raw bytes "Other" would sort before
    // "email enrichment" ('O' is 79, 'e' is 101) and zeta:lookup would come before alpha:verify.
    // Within the email group the titles run Find email, Find email, People search, Push, Sync,
    // Verify email, and the provider label settles the tie, Beta before Gamma.
    const auto picks = build_enrichment_picks(sample_catalog());
    // By lower-case category, then title, then provider label; the hidden method is left out;
    // blank categories read "Other"; equal texts keep catalog order.
    EXPECT_EQ(keys(picks), (std::vector<std::string>{"beta:find_email", "gamma:find_email",
                                                     "beta:people", "beta:push",
                                                     "gamma:sync", "alpha:verify", "zeta:lookup"}));
    // Zeta's category is two spaces, so blank means empty after trimming, not just an empty
    // string.
    EXPECT_EQ(picks.back().category, "Other");
    EXPECT_EQ(picks[0].tier, EnrichmentTier::Official);
    EXPECT_EQ(picks[1].tier, EnrichmentTier::Community);
    EXPECT_EQ(tier_badge_text(picks[1].tier), "Community");

    // Seven catalog picks become six: beta:people and gamma:sync drop out and the pack is put in
    // front. The rest keep the order they had above.
    const auto modal = catalog_modal_picks(sample_catalog());
    EXPECT_EQ(keys(modal), (std::vector<std::string>{"waterfall:email_finder", "beta:find_email",
                                                     "gamma:find_email", "beta:push",
                                                     "alpha:verify", "zeta:lookup"}))
        << "the pack first; list imports and provider actions never reach the modal";
    EXPECT_EQ(modal[0].icon_key, kProductProviderKey);
    // The pack counts as connected although the sample catalog sets no connection.
    EXPECT_TRUE(modal[0].connected);

    EXPECT_TRUE(build_enrichment_picks({}).empty());
}

TEST(EnrichmentPicksTest, SearchFilterAndCategories) {
    const auto picks = catalog_modal_picks(sample_catalog());
    struct Case {
        const char* query;
        std::optional<std::string> category;
        std::vector<std::string> expected;
    };
    // A query that is empty or only spaces must give back this whole list, in this order.
    const std::vector<std::string> all = keys(picks);
    // Queries are trimmed and matched without regard to case, but a category is compared exactly:
    // "Email enrichment" leaves out alpha:verify, whose category is spelled with a small e. Query
    // and category must both hold, which is why "verify" within "Email enrichment" finds nothing.
    const std::vector<Case> cases = {
        {"", std::nullopt, all},
        {"   ", std::nullopt, all},
        {"WATERFALL", std::nullopt, {"waterfall:email_finder"}},
        {"  verify ", std::nullopt, {"alpha:verify"}},
        {"linkedin_url", std::nullopt, {"beta:find_email"}},  // a name of the method's inputs
        {"gamm", std::nullopt, {"gamma:find_email"}},          // part of a provider label
        {"find_em", std::nullopt, {"beta:find_email", "gamma:find_email"}},
        {"", std::string("Email enrichment"),
         {"waterfall:email_finder", "beta:find_email", "gamma:find_email", "beta:push"}},
        {"verify", std::string("Email enrichment"), {}},
        {"nothing like it", std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keys(filter_enrichment_picks(picks, c.query, c.category)), c.expected)
            << "query \"" << c.query << "\"";

    // Letter case apart, both spellings stay, next to each other; repeats go.
    EXPECT_EQ(enrichment_pick_categories(picks),
              (std::vector<std::string>{"Email enrichment", "email enrichment", "Other"}));
    EXPECT_TRUE(filter_enrichment_picks({}, "x", std::nullopt).empty());
}

TEST(EnrichmentPicksTest, SubtitlesAndBodyMessages) {
    EnrichmentPick p;
    p.provider_label = "Beta";
    struct Case {
        std::optional<std::string> note;
        bool coming_soon, connected;
        const char* provider_id;
        const char* expected;
    };
    // The rows fix which text wins when several apply. A note beats "Coming soon" (first row,
    // where both are set), and "Coming soon" shows even for a connected provider. "Not connected"
    // comes last, and custom_http never gets it in these rows.
    for (const Case& c : std::vector<Case>{
             {std::string("Runs in Cloud workspaces"), true, false, "beta", "Beta · Runs in Cloud workspaces"},
             {std::nullopt, true, true, "beta", "Beta · Coming soon"},
             {std::nullopt, false, true, "beta", "Beta"},
             {std::nullopt, false, false, "custom_http", "Beta"},
             {std::nullopt, false, false, "beta", "Beta · Not connected"},
         }) {
        // Each row sets all four fields, so nothing carries over from the row before.
        p.note = c.note;
        p.coming_soon = c.coming_soon;
        p.connected = c.connected;
        p.provider_id = c.provider_id;
        EXPECT_EQ(pick_subtitle(p), c.expected);
    }
    // The load state is looked at before the flag: Loading with true still reads "Loading…", and
    // Failed reports the failure with false. Only in the Loaded state does the flag choose between
    // the "no match" text and no message at all.
    EXPECT_EQ(catalog_body_message(CatalogLoadState::Loading, true), "Loading…");
    EXPECT_EQ(catalog_body_message(CatalogLoadState::Failed, false),
              "Could not load the enrichment catalog.");
    EXPECT_EQ(catalog_body_message(CatalogLoadState::Loaded, true), "No enrichments match.");
    EXPECT_EQ(catalog_body_message(CatalogLoadState::Loaded, false), std::nullopt);
}

}  // namespace
}  // namespace zevadev::app
