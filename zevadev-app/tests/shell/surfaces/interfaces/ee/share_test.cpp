#include "shell/surfaces/interfaces/ee/share.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zevadev/testing/share_link_cloud.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using desktop_cloud::CloudRequestError;
using desktop_cloud::ShareLinkSummary;
using Fake = testing::FakeShareLinkCloud;
using Calls = std::vector<std::string>;

std::vector<ShareLinkSummary> three_links() {
    return {{"link_r", "iface_1", "r", 0, std::nullopt, 5},
            {"link_n", "iface_1", "r", 86'400'000, std::nullopt, std::nullopt},
            {"link_e", "iface_1", "r", 0, 1'767'225'600'000, std::nullopt}};
}

// A panel in a window of its own on a scripted cloud.
struct Panel {
    ui::TestHarness h;
    ui::Entity<ShareLinks> view = ui::make_entity<ShareLinks>(std::string("iface_1"));
    std::shared_ptr<Fake> cloud = std::make_shared<Fake>();
    int context = 0;  // its address is the cloud context's identity

    Panel() {
        cloud->links = three_links();
        h.open_window(view);
        set_cloud(cloud, &context);
    }
    void set_cloud(std::shared_ptr<Fake> c, const void* identity) {
        view.update([&](ShareLinks& v, ui::EntityContext& cx) {
            set_share_link_cloud(v, std::move(c), identity);
            cx.notify();
        });
    }
    void toggle() {
        view.update([&](ShareLinks& v, ui::EntityContext& cx) {
            toggle_share_links(v, view.downgrade(), h.app().executors());
            cx.notify();
        });
    }
    // Presses "Create link" without running anything, as a second press during a running
    // create would.
    void start_create() {
        view.update([&](ShareLinks& v, ui::EntityContext& cx) {
            start_share_request(v, view.downgrade(), h.app().executors(),
                                {desktop_cloud::ShareLinkOperation::Create{v.expiry}});
            cx.notify();
        });
    }
    void settle() {
        h.run_until_idle();
        h.draw();
    }
    std::string text(std::string_view id) {
        auto e = h.find(id);
        return e ? e->text : std::string("<none>");
    }
    bool shown(std::string_view id) { return h.find(id).has_value(); }
};

TEST(ShareLinksView, OpeningListsOncePerLoad) {
    Panel p;
    p.settle();
    p.toggle();
    p.settle();
    ASSERT_TRUE(p.shown("interface-share"));
    EXPECT_EQ(p.cloud->recorded(), (Calls{"check", "list iface_1", "check"}));
    p.toggle();  // close
    p.toggle();  // reopen: the list is loaded, nothing is asked
    p.settle();
    EXPECT_EQ(p.cloud->recorded().size(), 3u);

    // A failed first list lists again on the next opening.
    Panel q;
    q.cloud->list_error = CloudRequestError{CloudRequestError::Kind::Unavailable};
    q.toggle();
    q.settle();
    EXPECT_TRUE(q.shown("interface-share-error"));
    EXPECT_FALSE(q.shown("interface-share-empty"));
    q.toggle();
    q.cloud->list_error.reset();
    q.toggle();
    q.settle();
    EXPECT_FALSE(q.shown("interface-share-error"));
    EXPECT_TRUE(q.shown("interface-share-link-0"));
}

TEST(ShareLinksView, WithoutACloudContextThePanelStaysClosed) {
    Panel p;
    p.set_cloud(nullptr, nullptr);
    p.toggle();
    p.settle();
    EXPECT_FALSE(p.shown("interface-share"));
    EXPECT_TRUE(p.cloud->recorded().empty());
}

TEST(ShareLinksView, RowsShowTheirStatus) {
    Panel p;
    p.cloud->links.push_back({"link_x", "iface_1", "r", std::numeric_limits<std::int64_t>::max(),
                              std::nullopt, std::nullopt});
    p.toggle();
    p.settle();
    EXPECT_EQ(p.text("interface-share-link-0"), "Link created 1970-01-01 \u00b7 Revoked");
    // A row's text ends with its "Revoke" button's.
    EXPECT_EQ(p.text("interface-share-link-1"), "Link created 1970-01-02 \u00b7 No expiryRevoke");
    EXPECT_EQ(p.text("interface-share-link-2"),
              "Link created 1970-01-01 \u00b7 Expires 2026-01-01Revoke");
    EXPECT_EQ(p.text("interface-share-link-3"), "Link created  \u00b7 No expiryRevoke");
    EXPECT_FALSE(p.shown("interface-share-revoke-0"));
    EXPECT_TRUE(p.shown("interface-share-revoke-1"));
    EXPECT_TRUE(p.shown("interface-share-revoke-2"));

    Panel empty;
    empty.cloud->links.clear();
    empty.toggle();
    empty.h.draw();
    EXPECT_FALSE(empty.shown("interface-share-empty"));  // not loaded yet: nothing
    empty.settle();
    EXPECT_EQ(empty.text("interface-share-empty"), "No links for this interface yet");
}

TEST(UtcDateText, FloorsAndStaysInRange) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    for (const Case c : {Case{0, "1970-01-01"}, Case{-1, "1969-12-31"},
                         Case{1'767'225'599'999, "2025-12-31"},
                         Case{std::numeric_limits<std::int64_t>::min(), ""},
                         Case{std::numeric_limits<std::int64_t>::max(), ""}}) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(utc_date_text(c.ms), c.text);
    }
}

TEST(ShareLinksView, CreateShowsTheUrlOnceAndTakesTheChosenExpiry) {
    Panel p;
    p.toggle();
    p.settle();
    ASSERT_TRUE(p.h.click("interface-share-expiry"));
    p.h.draw();
    ASSERT_TRUE(p.h.click("interface-share-expiry-30 days"));
    p.h.draw();
    EXPECT_EQ(p.text("interface-share-expiry"), "30 days");

    // Two presses while the first create runs make one request.
    p.start_create();
    p.h.draw();
    EXPECT_TRUE(p.h.find("interface-share-create")->disabled);
    p.start_create();
    p.settle();
    auto calls = p.cloud->recorded();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "create iface_1 30"), 1);
    EXPECT_EQ(p.text("interface-share-url"), p.cloud->created_url);

    // A later list or revoke keeps the URL on screen; Done removes it for good.
    ASSERT_TRUE(p.h.click("interface-share-revoke-1"));
    p.h.draw();
    ASSERT_TRUE(p.h.click("ok"));
    p.settle();
    EXPECT_EQ(p.cloud->recorded().back(), "check");
    EXPECT_NE(std::find(p.cloud->recorded().begin(), p.cloud->recorded().end(), "revoke link_n"),
              p.cloud->recorded().end());
    EXPECT_TRUE(p.shown("interface-share-url"));
    ASSERT_TRUE(p.h.click("interface-share-copy"));
    EXPECT_EQ(p.h.platform().clipboard, p.cloud->created_url);
    ASSERT_TRUE(p.h.click("interface-share-done"));
    p.h.draw();
    EXPECT_FALSE(p.shown("interface-share-url"));
}

TEST(ShareLinksView, RevokeAsksFirst) {
    Panel p;
    p.toggle();
    p.settle();
    ASSERT_TRUE(p.h.click("interface-share-revoke-2"));
    p.h.draw();
    EXPECT_EQ(p.text("confirm-message"), "Revoke this link?");
    EXPECT_EQ(p.text("confirm-body"), "Anyone with the link can no longer open the interface.");
    EXPECT_EQ(p.text("ok"), "Revoke link");
    ASSERT_TRUE(p.h.click("cancel"));
    p.settle();
    EXPECT_EQ(p.cloud->recorded().size(), 3u);  // only the first list
    ASSERT_TRUE(p.h.click("interface-share-revoke-2"));
    p.h.draw();
    ASSERT_TRUE(p.h.click("ok"));
    p.settle();
    EXPECT_EQ(p.cloud->recorded().at(4), "revoke link_e");
}

// The cloud made the link and only the listing after it failed: the live link's URL must be
// shown (it cannot be had again), with the error, and the list shown before stays.
TEST(ShareLinksView, ACreateWhoseListingFailedStillShowsItsUrl) {
    Panel p;
    p.toggle();
    p.settle();
    p.cloud->list_error = CloudRequestError{CloudRequestError::Kind::RateLimited};
    ASSERT_TRUE(p.h.click("interface-share-create"));
    p.settle();
    EXPECT_EQ(p.text("interface-share-url"), p.cloud->created_url);
    EXPECT_EQ(p.text("interface-share-error"),
              desktop_cloud::cloud_error_message({CloudRequestError::Kind::RateLimited}));
    EXPECT_TRUE(p.shown("interface-share-link-2"));
    EXPECT_FALSE(p.h.find("interface-share-create")->disabled);
}

// A context change forgets everything of the old context; the old context's create that answers
// after the change is never shown.
TEST(ShareLinksView, AContextChangeForgetsTheOldContext) {
    Panel p;
    p.toggle();
    p.settle();
    p.cloud->hold = true;
    p.start_create();
    p.cloud->wait_until_held(1);

    auto other = std::make_shared<Fake>();
    int other_context = 0;
    p.set_cloud(other, &other_context);
    p.h.draw();
    EXPECT_FALSE(p.shown("interface-share"));
    p.cloud->release_one();
    p.settle();  // the old create answers now
    p.toggle();
    p.settle();
    EXPECT_FALSE(p.shown("interface-share-url"));
    EXPECT_TRUE(p.shown("interface-share-empty"));
    p.view.read([](const ShareLinks& v) {
        EXPECT_FALSE(v.created_link);
        EXPECT_FALSE(v.busy);
    });

    // The same context again keeps the list.
    p.set_cloud(other, &other_context);
    p.h.draw();
    EXPECT_TRUE(p.shown("interface-share-empty"));
}

TEST(ShareLinksView, AStaleAnswerIsDropped) {
    ShareLinks v("iface_1");
    v.generation = 2;
    desktop_cloud::ShareLinkAnswer answer;
    answer.links = three_links();
    EXPECT_FALSE(apply_share_answer(v, 1, std::move(answer)));
    EXPECT_FALSE(v.links);
}

}  // namespace
}  // namespace zevadev::app
