// The webhook table dialog's phases on the headless harness: a cloud workspace whose source
// fails first and is made by "Create webhook", the URL shown once and copied; a workspace still
// opening told so.
#include "shell/tables/webhook_table_dialog.hpp"

#include <gtest/gtest.h>

#include "../table/cloud_test_store.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/tables/webhook_creation.hpp"
#include "zevadev/ui/fake_platform.hpp"

namespace zevadev::app {
namespace {

constexpr const char* kUrl = "https://cloud.example.test/in/whk_1abc";

// Replies with whatever answer holds at the moment of the call, so a test can turn a refusal into
// a success while the dialog stays open. The counter shows whether the dialog asked at all, which
// its captions alone would not prove.
struct AnsweringClient final : WebhookSourceClient {
    WebhookSourceOutcome answer;
    int calls = 0;
    WebhookSourceOutcome create_webhook_source(const std::string&, const std::string&) override {
        ++calls;
        return answer;
    }
};

class WebhookTableDialogTest : public ShellFrameTest {
protected:
    // The lambdas hold their own copies, so the access and the client stay alive for as long as
    // the dialog keeps its services. A failed ASSERT in here leaves this helper but not the
    // calling test, which runs on.
    void open_with(WorkspaceStoreAccess access, std::shared_ptr<WebhookSourceClient> client) {
        WebhookDialogServices services;
        services.access = [access](const Shell&) { return access; };
        services.client = [client](const Shell&) { return client; };
        open_webhook_table_dialog(shell_.downgrade(), h_->window(), std::move(services));
        settle();
        ASSERT_TRUE(h_->find("webhook-table-modal"));
    }
};

TEST_F(WebhookTableDialogTest, AFailedSourceIsRetriedAndItsUrlShownOnce) {
    make_tables({"Leads"});
    open();
    auto cloud = testing::cloud_store(0, "editor");
    ASSERT_TRUE(cloud.s);
    testing::serve_role_policy(cloud);
    auto client = std::make_shared<AnsweringClient>();
    client->answer =
        WebhookSourceRefused{{"ZEVADEV_WEBHOOK_NOT_SYNCED",
                              "The table has not reached Cloud yet. Try again in a moment."}};
    open_with(cloud.fenced(), client);
    EXPECT_FALSE(h_->find("webhook-needs-cloud")) << "a cloud workspace needs no notice";
    EXPECT_TRUE(h_->find("webhook-table-submit")->disabled) << "no name yet";
    EXPECT_EQ(text("webhook-table-close"), "Cancel");
    h_->type("Hooks");
    settle();
    ASSERT_TRUE(h_->click("webhook-table-submit"));
    settle();
    EXPECT_EQ(text("webhook-error"), "The table has not reached Cloud yet. Try again in a moment.");
    // The refusal does not lead back to the naming step: the name field is gone, and the close
    // button has turned from Cancel to Done.
    EXPECT_FALSE(h_->find("webhook-table-name"));
    EXPECT_EQ(text("webhook-table-close"), "Done");

    client->answer = WebhookSourceCreated{kUrl, "whs_secret"};
    ASSERT_TRUE(h_->click("webhook-retry"));
    settle();
    // Two calls: the refused one from the submit button and the accepted one from the retry.
    EXPECT_EQ(client->calls, 2);
    EXPECT_EQ(text("webhook-url-hint"), "Copy this URL now. It will not be shown again.");
    EXPECT_EQ(text("webhook-url"), kUrl);
    EXPECT_FALSE(h_->find("webhook-retry"));
    ASSERT_TRUE(h_->click("webhook-url-copy"));
    settle();
    EXPECT_EQ(h_->platform().clipboard, kUrl);
    EXPECT_EQ(text("webhook-url"), kUrl) << "copying changes nothing";
    ASSERT_TRUE(h_->click("webhook-table-close"));
    settle();
    EXPECT_FALSE(h_->find("webhook-table-modal"));
    // Searched by text and not by id, so the URL would be found anywhere in the window, not just
    // in its own element.
    EXPECT_FALSE(h_->find_text(kUrl)) << "the URL is gone with the dialog";
}

TEST_F(WebhookTableDialogTest, AWorkspaceStillOpeningSaysSoAndMakesNothing) {
    make_tables({"Leads"});
    open();
    auto cloud = testing::cloud_store(0, "editor");
    ASSERT_TRUE(cloud.s);
    auto client = std::make_shared<AnsweringClient>();
    open_with(PreviewStoreAccess{cloud.s->workspace.writer}, client);
    const std::string opening =
        "This workspace is still opening. Changes are available once it has opened.";
    // The notice may hold more than this sentence, so it is searched. The form error after Enter
    // has to equal the sentence.
    EXPECT_NE(text("webhook-needs-cloud").find(opening), std::string::npos);
    h_->type("Hooks");
    settle();
    EXPECT_TRUE(h_->find("webhook-table-submit")->disabled);
    // Enter submits without the disabled button, so the form itself has to refuse, show the reason
    // and leave the client uncalled.
    ASSERT_TRUE(h_->keystroke("enter"));
    settle();
    EXPECT_EQ(text("webhook-table-error"), opening);
    EXPECT_EQ(client->calls, 0);
}

}  // namespace
}  // namespace zevadev::app
