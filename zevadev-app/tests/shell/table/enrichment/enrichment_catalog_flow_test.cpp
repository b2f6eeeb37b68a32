// A new user's road to an enrichment column on the headless harness over a real store: an empty
// data folder, a blank table, an "Email" column from the header's "+", the catalog searched and
// picked, a key saved from the sidebar's key entry, and the key still listed after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../table_flow_fixture.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connectors/provider_pack.hpp"

namespace zevadev::app {
namespace {

namespace kit = connector_kit;

// Drives the enrichment catalog and the sidebar's key entry through clicks and typing on the
// headless window. Tests open the shell, open the catalog from the add-column menu, choose a pick
// by its element id and then read the resulting elements, or the sidebar entity itself when
// nothing is drawn. SetUp starts the provider pack first, because picks are matched against the
// provider catalog. Whichever suitable provider comes first is used, so the tests do not depend on
// a particular one being listed.
class EnrichmentCatalogFlowTest : public TableFlowTest {
protected:
    void SetUp() override {
        TableFlowTest::SetUp();
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
    }
    void open_catalog() {
        ASSERT_TRUE(h_->click("add-column"));
        settle();
        pick("add-column-enrichment");
        ASSERT_TRUE(h_->find("enrichment-catalog-modal"));
    }
    // Ids come back in the order the harness finds them, which the checks on the front entry rely
    // on. Ids with a slash are skipped, as they do not name a pick itself.
    std::vector<std::string> pick_ids() {
        std::vector<std::string> out;
        for (const auto& e : h_->find_prefix("enrichment-pick-"))
            if (e.id.find('/') == std::string::npos) out.push_back(e.id);
        return out;
    }
    // A provider that takes one plain key.
    static bool takes_plain_key(const std::string& pick_id) {
        // A pick id holds the provider and the method: "enrichment-pick-findymail:email_finder"
        // leaves "findymail:email_finder", and the part before the colon is the provider.
        const std::string key = pick_id.substr(std::string("enrichment-pick-").size());
        const std::string provider = key.substr(0, key.find(':'));
        const kit::CatalogProvider* p = kit::provider_catalog().find_provider(provider);
        // The null test must come first, since the provider may not be in the catalog. Providers
        // that need extra connection fields or another sign-in mode are left out because the tests
        // fill in just a name and a secret.
        return p && p->id != "custom_http" && p->credential_shape == kit::CredentialShape::api_key &&
               p->connection_fields.empty() && p->auth_mode == 0;
    }
    // Tells apart a closed sidebar, an open one without a pick and an open one with a pick, so a
    // failed comparison says which it was.
    std::string sidebar_title() {
        return shell_.read([](const Shell& s) {
            return s.enrichment_sidebar
                       ? s.enrichment_sidebar->read([](const EnrichmentSidebar& sb) {
                             return sb.pick ? sb.pick->key : std::string("<no pick>");
                         })
                       : std::string("<closed>");
        });
    }
};

TEST_F(EnrichmentCatalogFlowTest, PickSaveAKeyAndFindItAfterARestart) {
    open();
    ASSERT_TRUE(h_->click("create-first-table"));
    settle();
    pick("create-blank-table");
    ASSERT_TRUE(h_->find("add-column")) << "the new table is shown";

    ASSERT_TRUE(h_->click("add-column"));
    settle();
    pick("add-column-email");
    const auto fields = grid_fields();
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.back().field_type.kind(), model::FieldType::Kind::Email);

    open_catalog();
    // Listed before typing, to compare with the filtered list afterwards.
    const auto unfiltered = pick_ids();
    ASSERT_FALSE(unfiltered.empty());
    EXPECT_EQ(unfiltered.front(), "enrichment-pick-waterfall:email_finder");
    h_->type("email");
    settle();
    const auto filtered = pick_ids();
    ASSERT_FALSE(filtered.empty());
    // Less or equal, because the search may narrow the list but must not add to it.
    EXPECT_LE(filtered.size(), unfiltered.size());
    std::string chosen;
    // The waterfall entry that leads the list is passed over, since this needs a pick backed by
    // one provider with a plain key.
    for (const auto& id : filtered)
        if (takes_plain_key(id)) {
            chosen = id;
            break;
        }
    ASSERT_FALSE(chosen.empty()) << "an e-mail method of a provider with a plain key";
    pick(chosen);
    EXPECT_FALSE(h_->find("enrichment-catalog-modal")) << "a pick closes the catalog";
    ASSERT_TRUE(h_->find("enrichment-rail"));
    EXPECT_TRUE(h_->find("enrichment-label")) << "the method form";
    EXPECT_TRUE(h_->find("enrichment-connect")) << "no saved key: the connection gate";
    ASSERT_TRUE(h_->find("enrichment-key-entry")) << "no saved key: the key entry is open";
    EXPECT_EQ(text("enrichment-key-name"), "Default") << "a first key is named for the user";
    ASSERT_TRUE(h_->click("enrichment-key-name"));
    // Select all and delete clear the suggested "Default", so the name typed next does not get
    // appended to it.
    h_->keystroke("secondary-a");
    h_->keystroke("backspace");

    ASSERT_TRUE(h_->click("enrichment-key-name"));
    // Typed with spaces around it; the saved key is shown below as "Work key", so the name is
    // trimmed on saving.
    h_->type("  Work key ");
    ASSERT_TRUE(h_->click("enrichment-key-secret"));
    h_->type("sk-test-123");
    settle();
    EXPECT_EQ(text("enrichment-key-secret").find("sk-test"), std::string::npos)
        << "the key is masked";
    // Enter is pressed while the secret input has the focus, so the key can be saved without the
    // button.
    h_->keystroke("enter");
    settle();
    EXPECT_FALSE(h_->find("enrichment-key-entry")) << "a saved key closes the entry";
    EXPECT_FALSE(h_->find("enrichment-connect"));
    EXPECT_EQ(text("enrichment-credential"), "Work key");

    // Quit and start again: the same pick lists the key and asks for none.
    open();
    ASSERT_TRUE(h_->find("add-column"));
    open_catalog();
    h_->type("email");
    settle();
    // The id remembered from the first run is used again, so the key is looked for under the same
    // provider.
    pick(chosen);
    ASSERT_TRUE(h_->find("enrichment-rail"));
    EXPECT_EQ(text("enrichment-credential"), "Work key");
    EXPECT_FALSE(h_->find("enrichment-key-entry"));
}

TEST_F(EnrichmentCatalogFlowTest, FailedChecksKeepTheEntryAndClearTheKey) {
    make_leads({"Ada"});
    open();
    open_catalog();
    std::string chosen;
    for (const auto& id : pick_ids())
        if (takes_plain_key(id)) {
            chosen = id;
            break;
        }
    ASSERT_FALSE(chosen.empty());
    pick(chosen);
    ASSERT_TRUE(h_->find("enrichment-key-entry"));
    ASSERT_TRUE(h_->click("enrichment-key-name"));
    // Removing the suggested name while filling in a secret leaves the name as the only thing
    // wrong for the first save.
    h_->keystroke("secondary-a");
    h_->keystroke("backspace");
    ASSERT_TRUE(h_->click("enrichment-key-secret"));
    h_->type("sk-1");
    pick("enrichment-key-save");
    EXPECT_EQ(text("enrichment-key-error"), "Enter a name for this key.");
    ASSERT_TRUE(h_->click("enrichment-key-name"));
    h_->type("Mine");
    ASSERT_TRUE(h_->click("enrichment-key-secret"));
    // The secret from the failed first save is replaced by spaces, which must count as empty.
    h_->keystroke("secondary-a");
    h_->keystroke("backspace");
    h_->type("   ");
    pick("enrichment-key-save");
    EXPECT_EQ(text("enrichment-key-error"), "Enter your API key.");

    // Escape closes the entry and empties the key; the name keeps its text until the entry
    // is started again, which names a first key "Default".
    ASSERT_TRUE(h_->click("enrichment-key-secret"));
    // Some secret has to be present before Escape, otherwise the empty value checked below would
    // prove nothing.
    h_->type("sk-2");
    ASSERT_TRUE(h_->click("enrichment-key-name"));
    h_->keystroke("escape");
    settle();
    EXPECT_FALSE(h_->find("enrichment-key-entry"));
    // The entry is no longer drawn, so its inputs are read from the sidebar entity instead of from
    // the window.
    const auto entry_texts = shell_.read([](const Shell& s) {
        return s.enrichment_sidebar->read([](const EnrichmentSidebar& sb) {
            auto read = [](const ui::Entity<ui::TextInput>& e) {
                return e.read([](const ui::TextInput& t) { return t.text(); });
            };
            return std::make_pair(read(sb.key_entry.name_input), read(sb.key_entry.key_input));
        });
    });
    EXPECT_EQ(entry_texts.first, "Mine");
    EXPECT_EQ(entry_texts.second, "");
    const auto connect = h_->find_prefix("enrichment-key-add-");
    // Exactly one add button is expected, as front() is then taken to reopen the entry.
    ASSERT_EQ(connect.size(), 1u);
    pick(connect.front().id);
    ASSERT_TRUE(h_->find("enrichment-key-entry"));
    EXPECT_EQ(text("enrichment-key-name"), "Default");
    EXPECT_TRUE(h_->find("enrichment-key-secret")->focused) << "a first key focuses the key";
}

TEST_F(EnrichmentCatalogFlowTest, CategoriesSearchAndAPickAfterATableSwitch) {
    make_leads({"Ada"});
    make_tables({"Other"});
    open();
    open_catalog();
    EXPECT_TRUE(h_->find("enrichment-category-all"));
    pick("enrichment-category-Email enrichment");
    auto ids = pick_ids();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), "enrichment-pick-waterfall:email_finder");
    h_->type("zzzz-no-such-method");
    settle();
    EXPECT_EQ(text("enrichment-catalog-message"), "No enrichments match.");
    // One backspace for each of the 19 characters of "zzzz-no-such-method", which empties the
    // search so that the list can fill again.
    for (int i = 0; i < 19; ++i) h_->keystroke("backspace");
    settle();
    pick("enrichment-category-all");
    ASSERT_FALSE(pick_ids().empty());

    // The active table changes under the open catalog: the pick only closes it.
    const std::string chosen = pick_ids().at(1);
    // Switches between the two tables directly in the shell state, leaving the catalog open with
    // the table it was opened for.
    change([](Shell& s) { s.active_table = s.active_table == 0 ? 1 : 0; });
    pick(chosen);
    EXPECT_FALSE(h_->find("enrichment-catalog-modal"));
    // A sidebar opened here would belong to a table that is no longer the active one.
    EXPECT_EQ(sidebar_title(), "<closed>");
}

}  // namespace
}  // namespace zevadev::app
