/*
 * Runs share link operations against a fake cloud and compares both the answer and the exact order
 * of calls. An operation checks access, makes its change if it has one, lists the links and checks
 * access again before anything is handed out. A refused change ends the path at once, while a
 * failed listing still goes through the second check, because a link just created may have to be
 * kept. If that second check refuses, the list and the created link are both dropped.
 */
#include "zevadev/desktop_cloud/share_links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevadev/testing/share_link_cloud.hpp"

namespace zevadev::desktop_cloud {
namespace {

using Kind = CloudRequestError::Kind;
using Calls = std::vector<std::string>;

// Fills the fake and serves as the expected answer, building equal values at each call. The two
// links differ in their ids and in the fourth and fifth values, so a swapped or lost link shows up
// in the comparison.
std::vector<ShareLinkSummary> two_links() {
    return {{"link_a", "iface_1", "r1", 0, std::nullopt, std::nullopt},
            {"link_b", "iface_1", "r1", 5, 99, std::nullopt}};
}

TEST(ShareLinkOperationTest, EachOperationChangesThenLists) {
    struct Case {
        const char* name;
        ShareLinkOperation operation;
        Calls calls;
        bool created;
    };
    // List has no change step and makes three calls; the others make four. Create{30} is recorded
    // as check, create iface_1 30, list iface_1, check, and a create without days is recorded with
    // the word none.
    const Case cases[] = {
        {"list", {ShareLinkOperation::List{}}, {"check", "list iface_1", "check"}, false},
        {"create without expiry",
         {ShareLinkOperation::Create{}},
         {"check", "create iface_1 none", "list iface_1", "check"},
         true},
        {"create for 30 days",
         {ShareLinkOperation::Create{30}},
         {"check", "create iface_1 30", "list iface_1", "check"},
         true},
        {"revoke",
         {ShareLinkOperation::Revoke{"link_a"}},
         {"check", "revoke link_a", "list iface_1", "check"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeShareLinkCloud cloud;
        cloud.links = two_links();
        auto answer = run_share_link_operation(cloud, "iface_1", c.operation);
        EXPECT_TRUE(answer.ok());
        EXPECT_EQ(cloud.recorded(), c.calls);
        ASSERT_TRUE(answer.links);
        // link_a is still listed after its revoke because the fake returns the links it was given.
        // This checks that the listing is passed on, not that the revoke alters it.
        EXPECT_EQ(*answer.links, two_links());
        EXPECT_EQ(answer.created.has_value(), c.created);
        if (c.created) {
            EXPECT_EQ(answer.created->url_text(), cloud.created_url);
        }
    }
}

TEST(ShareLinkOperationTest, FailuresAndWhatTheyKeep) {
    struct Case {
        const char* name;
        ShareLinkOperation operation;
        // A plain function pointer is enough because the lambdas capture nothing. It sets up the
        // fault on the fake before the operation runs.
        void (*script)(testing::FakeShareLinkCloud&);
        Calls calls;
        std::string failure;
        bool created;
    };
    // access_checks_until_refusal is the number of checks that pass: 0 refuses the opening check,
    // while 1 lets it pass and refuses the closing one, after create and list have been sent. Link
    // ids are looked at after the opening check, so an id that is empty, has a space or is 65
    // characters long records one check and no request.
    const Case cases[] = {
        {"refused before any request",
         {ShareLinkOperation::Create{}},
         [](testing::FakeShareLinkCloud& f) { f.access_checks_until_refusal = 0; },
         {"check"},
         "Sign in required.",
         false},
        {"a refused revoke lists nothing",
         {ShareLinkOperation::Revoke{"link_a"}},
         [](testing::FakeShareLinkCloud& f) { f.revoke_error = CloudRequestError{Kind::NotFound}; },
         {"check", "revoke link_a"},
         "That item no longer exists.",
         false},
        {"a malformed link id reaches no request",
         {ShareLinkOperation::Revoke{"link a"}},
         [](testing::FakeShareLinkCloud&) {},
         {"check"},
         "Check the values and try again.",
         false},
        {"an empty link id",
         {ShareLinkOperation::Revoke{""}},
         [](testing::FakeShareLinkCloud&) {},
         {"check"},
         "Check the values and try again.",
         false},
        {"a link id over 64 characters",
         {ShareLinkOperation::Revoke{std::string(65, 'a')}},
         [](testing::FakeShareLinkCloud&) {},
         {"check"},
         "Check the values and try again.",
         false},
        {"a refused create lists nothing",
         {ShareLinkOperation::Create{}},
         [](testing::FakeShareLinkCloud& f) {
             // The operation ends at the refused create, so neither the listing nor the closing
             // check is recorded.
             f.create_error = CloudRequestError{Kind::PermissionDenied};
         },
         {"check", "create iface_1 none"},
         "You do not have permission to do that in this workspace.",
         false},
        // The cloud made the link; only the listing failed. The live link's URL is kept so the
        // panel can show it the one time it can be had.
        {"a create whose listing fails keeps its link",
         {ShareLinkOperation::Create{7}},
         [](testing::FakeShareLinkCloud& f) { f.list_error = CloudRequestError{Kind::RateLimited}; },
         {"check", "create iface_1 7", "list iface_1", "check"},
         std::string(cloud_error_message({Kind::RateLimited})),
         true},
        {"an identity changed around the replies drops the created link",
         {ShareLinkOperation::Create{}},
         [](testing::FakeShareLinkCloud& f) { f.access_checks_until_refusal = 1; },
         {"check", "create iface_1 none", "list iface_1", "check"},
         "Access changed before this could run. Try again.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeShareLinkCloud cloud;
        // Loaded for failing cases too, so missing links in the answer mean they were withheld or
        // not asked for, not that the cloud had none.
        cloud.links = two_links();
        c.script(cloud);
        auto answer = run_share_link_operation(cloud, "iface_1", c.operation);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.failure->message, c.failure);
        EXPECT_EQ(cloud.recorded(), c.calls);
        EXPECT_FALSE(answer.links);
        // A failure and a created link can come together: the case with the rate-limited listing
        // has both.
        EXPECT_EQ(answer.created.has_value(), c.created);
        if (c.created) {
            EXPECT_EQ(answer.created->url_text(), cloud.created_url);
        }
    }
}

TEST(ShareLinkOperationTest, ALinkIdOfExactly64AllowedCharactersIsSent) {
    testing::FakeShareLinkCloud cloud;
    // 62 letters plus the two characters make 64, the longest id that is sent. With the refused id
    // of 65 above, this fixes the limit from both sides.
    const std::string id = std::string(62, 'a') + "-_";
    auto answer = run_share_link_operation(cloud, "iface_1", {ShareLinkOperation::Revoke{id}});
    EXPECT_TRUE(answer.ok());
    // Index 0 is the opening access check. Had the id been refused, that would be the only entry
    // and at(1) would throw.
    EXPECT_EQ(cloud.recorded().at(1), "revoke " + id);
}

}  // namespace
}  // namespace zevadev::desktop_cloud
