// The runtime's part of method input options: which declared listing supplies an input, whether
// the workspace's provider calls go through the cloud, and the sentences of refusals.
#include "zevadev/desktop_runtime/enrichment/input_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/table_test_store.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/storage/local_workspace_open.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

// Checks the listing found for one real input field by field, then that near misses find nothing.
TEST(InputOptionSource, AnInputNamingADeclaredObjectGetsItsListing) {
    // The lookup reads the installed provider pack, so it has to be started first; without it the
    // checks below would prove nothing.
    ASSERT_TRUE(connectors::start_provider_pack().has_value());
    auto campaigns = find_object_source("smartlead", "lead_status_in_campaign", "campaign_id");
    // Stops the test here, as the lines below dereference the result.
    ASSERT_TRUE(campaigns.has_value());
    EXPECT_EQ(campaigns->provider_id, "smartlead");
    EXPECT_EQ(campaigns->name, "campaigns");
    EXPECT_EQ(campaigns->read, "campaign_list");
    // A JSON Pointer from the root of the listing's answer, while the label and id pointers below
    // start at a single item.
    EXPECT_EQ(campaigns->items, "/campaigns");
    EXPECT_EQ(campaigns->label, std::optional<std::string>("/name"));
    EXPECT_EQ(campaigns->id, "/id");

    struct Case {
        const char* what;
        const char* provider;
        const char* method;
        const char* input;
    };
    // The first four rows each change one argument of the call that succeeded above, so a failure
    // names the argument at fault. The last moves provider and method together and keeps the input
    // name.
    const Case none[] = {
        {"an input that names no object", "smartlead", "lead_status_in_campaign", "email_status"},
        {"an input the method lacks", "smartlead", "lead_status_in_campaign", "nope"},
        {"a method the provider lacks", "smartlead", "nope", "campaign_id"},
        {"an unknown provider", "nope", "lead_status_in_campaign", "campaign_id"},
        {"an object of another provider's name", "findymail", "email_finder", "campaign_id"},
    };
    for (const auto& c : none)
        EXPECT_FALSE(find_object_source(c.provider, c.method, c.input).has_value()) << c.what;
}

// The steps share one store and build on each other: no mode at first, then each mode in turn,
// then a mode recorded for a different workspace only.
TEST(InputOptionSource, TheRecordedDataModeDecidesWhetherTheCloudIsAsked) {
    testing::TableTestStore db;
    db.create();
    auto local = workspace_uses_cloud(db.store());
    ASSERT_TRUE(local.has_value());
    // Having no recorded mode is an answer, not an error; the end of the test shows the case that
    // is an error.
    EXPECT_FALSE(*local) << "no recorded mode is a local workspace";

    struct Case {
        storage::DataMode mode;
        bool cloud;
    };
    // local_cache counts as cloud, although its name starts like local_only: local_only is the one
    // mode that keeps calls off the cloud.
    const Case cases[] = {{storage::DataMode::local_only, false},
                          {storage::DataMode::cloud_primary, true},
                          {storage::DataMode::local_cache, true}};
    // Each pass replaces the mode of the same workspace. The write is asserted, since a failed one
    // would leave the previous mode in place and the check would then judge the wrong case.
    for (const auto& c : cases) {
        ASSERT_TRUE(
            storage::set_workspace_data_mode(db.store(), db.store().workspace_id(), c.mode));
        auto uses = workspace_uses_cloud(db.store());
        ASSERT_TRUE(uses.has_value());
        EXPECT_EQ(*uses, c.cloud) << static_cast<int>(c.mode);
    }
    // Clears this workspace's own row, so that the write below leaves a row for another workspace
    // alone.
    testing::exec_sql(db.store(), "DELETE FROM sync_workspace_state");
    ASSERT_TRUE(storage::set_workspace_data_mode(db.store(), "ws_someone_else",
                                                 storage::DataMode::local_only));
    // The other workspace's mode is local_only, yet the result is a refusal and not false. An
    // empty table means local, but a table that knows only someone else must not be read that way.
    auto other = workspace_uses_cloud(db.store());
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), StorageError::authorization_revoked());
}

// The sentence depends on the kind of error and on its exact label. "provider credential" as an
// invalid value asks for an API key, while the same label as an empty value, or the shorter label
// "provider", gets the general sentence.
TEST(EnrichmentRefusalMessage, LabelsAndKindsHaveTheirSentences) {
    struct Case {
        StorageError error;
        const char* sentence;
    };
    // A new label without a sentence of its own falls back to "Could not run this enrichment.", as
    // plain "input options" does, so a misspelt label shows up as that sentence.
    const Case cases[] = {
        {StorageError::invalid_value("input options"), "Could not run this enrichment."},
        {StorageError::invalid_value("input options managed"),
         "This list needs your own key for this provider. Add one in Settings or type the ID."},
        {StorageError::invalid_value("input options cloud"),
         "Could not reach the cloud for this list. Type the ID instead."},
        {StorageError::invalid_value("input options own key"),
         "Vendor lists are read with your own key. Add one in Settings or type the ID."},
        {StorageError::invalid_value("input options auth failed"),
         "This key was refused. Check it in Settings."},
        {StorageError::invalid_value("input options rate limited"),
         "The provider is busy. Try again in a moment."},
        {StorageError::invalid_value("not allowed"),
         "This provider is turned off for this workspace."},
        {StorageError::invalid_value("provider cloud only"),
         "This search runs in cloud workspaces with Zevadev credits."},
        {StorageError::invalid_value("provider credential"),
         "Add an API key for this provider first."},
        {StorageError::invalid_value("provider"), "Could not run this enrichment."},
        {StorageError::empty_value("provider credential"), "Could not run this enrichment."},
        {StorageError::authorization_revoked(), "Sign in to run this in a cloud workspace."},
        {StorageError::storage_failed(5), "Could not run this enrichment."},
    };
    // The loop goes on after a mismatch, and display() tells which error had the wrong sentence.
    for (const auto& c : cases)
        EXPECT_EQ(enrichment_refusal_message(c.error), c.sentence) << c.error.display();
}

}  // namespace
}  // namespace zevadev::desktop_runtime
