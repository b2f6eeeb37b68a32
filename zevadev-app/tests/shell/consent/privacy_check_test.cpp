/*
 * Tests the question about sharing usage data: when the dialog appears, what each button stores
 * and when it is asked again. ConsentFixture runs a real telemetry client over a temporary folder
 * and offers it to the dialog as a ConsentService, a pair of callbacks for whether an answer is
 * needed and for saving one. The answer goes from the clicked button through that service into
 * telemetry.json, which the tests read back from disk. privacy_check acts at once, while
 * defer_privacy_check waits until the harness has run its pending work.
 */
#include "shell/consent/privacy_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/consent.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;
namespace tm = desktop_runtime::telemetry;

// An empty full-size view, so that the window has content beneath the dialog.
struct Blank {
    ui::Element render(ui::ViewContext<Blank>&) {
        return ui::Element::div().id("blank").size_full();
    }
};

// A telemetry client of its own over a temporary data folder, asked in the consent region.
struct ConsentFixture {
    // The process id keeps parallel test runs apart, and the object's address keeps two fixtures
    // in the same test apart.
    fs::path folder =
        fs::temp_directory_path() / ("privacy-check-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::shared_ptr<tm::TelemetryClient> client;

    // The folder is created before the client is given its path. The region is one that requires
    // consent, so a new client without a stored answer has an open question.
    ConsentFixture() {
        fs::create_directories(folder);
        tm::DeviceContext device;
        device.app_version = "1.0.0";
        device.region = tm::PrivacyRegion::ConsentRequired;
        client = std::make_shared<tm::TelemetryClient>(tm::TelemetryClientConfig{
            .data_folder = folder, .project_key = std::string(44, 'K'), .device = device});
    }
    // The error_code overload is used because an exception leaving a destructor would end the test
    // program.
    ~ConsentFixture() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // Each callback holds its own reference to the client, so a copy of the service stays usable
    // inside a dialog or a deferred check.
    ConsentService service() const {
        return {[c = client] { return c->status().consent_prompt_needed; },
                [c = client](bool allow) { return c->set_consent(allow); }};
    }
    // Reads the file rather than asking the client, which proves that the answer reached the disk.
    // A missing file means no answer was ever saved.
    std::optional<tm::Consent> stored() const {
        std::ifstream in(folder / "telemetry.json");
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        return tm::parse_consent(text.str());
    }
};

TEST(PrivacyCheck, AnOpenQuestionShowsTheDialogWithDeclineFirst) {
    ui::TestHarness h;
    ConsentFixture f;
    auto& window = h.open_window(ui::make_entity<Blank>());
    defer_privacy_check(h.app(), window, f.service());
    EXPECT_EQ(window.modal_count(), 0u);  // deferred to the end of the cycle
    h.run_until_idle();
    h.draw();
    ASSERT_EQ(window.modal_count(), 1u);
    ASSERT_TRUE(h.find("privacy-modal"));
    ASSERT_TRUE(h.find_text("Share anonymous usage analytics?"));
    EXPECT_EQ(h.find("privacy-modal-body")->text,
              "Zevadev can send which features you use, with counts in ranges. Never table data, "
              "names, files or your email. You can change this in Settings, Preferences.");
    const auto decline = h.find("privacy-decline");
    const auto allow = h.find("privacy-allow");
    // Stops the test here if a button is missing, since the lines below read through both results.
    ASSERT_TRUE(decline && allow);
    EXPECT_EQ(decline->text, "Don't share");
    EXPECT_EQ(allow->text, "Share");
    // Declining stands to the left of sharing.
    EXPECT_LT(decline->bounds.origin.x, allow->bounds.origin.x);
}

// Both answers close the question for good. Declining is stored as Denied, which differs from
// having no stored answer.
TEST(PrivacyCheck, EachButtonStoresItsAnswerAndClosesTheDialog) {
    struct Case {
        const char* button;
        tm::Consent stored;
    };
    for (const Case c : {Case{"privacy-decline", tm::Consent::Denied},
                         Case{"privacy-allow", tm::Consent::Granted}}) {
        SCOPED_TRACE(c.button);
        ui::TestHarness h;
        ConsentFixture f;
        auto& window = h.open_window(ui::make_entity<Blank>());
        // The direct form opens the dialog within the call, so the harness can draw and click
        // without running idle work first.
        privacy_check(h.app(), &window, f.service());
        h.draw();
        ASSERT_TRUE(h.click(c.button));
        h.run_until_idle();
        h.draw();
        EXPECT_EQ(window.modal_count(), 0u);
        EXPECT_EQ(f.stored(), c.stored);
        EXPECT_FALSE(f.client->status().consent_prompt_needed);
        // Answered: the next window's check asks nothing.
        privacy_check(h.app(), &window, f.service());
        EXPECT_EQ(window.modal_count(), 0u);
    }
}

TEST(PrivacyCheck, NoDialogWithoutAnOpenQuestionOrWindow) {
    ui::TestHarness h;
    ConsentFixture f;
    // The answer is given before the check, so the client has no open question when the window
    // asks.
    ASSERT_TRUE(f.client->set_consent(true));
    auto& window = h.open_window(ui::make_entity<Blank>());
    privacy_check(h.app(), &window, f.service());
    EXPECT_EQ(window.modal_count(), 0u);
    // Telemetry not running: the service reports no question.
    privacy_check(h.app(), &window, ConsentService{});
    // A service without callbacks has to be accepted and treated as having nothing to ask.
    EXPECT_EQ(window.modal_count(), 0u);
    // A window that is gone before the deferred check ran: nothing happens.
    ConsentFixture open;
    // A second fixture with an unanswered question is used here, so it is the closed window, and
    // not a stored answer, that stops the check.
    ui::Window* gone = &window;
    defer_privacy_check(h.app(), window, open.service());
    // The order matters: the check is already queued when its window closes, so it has to notice
    // by itself that the window no longer exists.
    h.app().close_window(gone);
    h.run_until_idle();
    EXPECT_FALSE(open.stored().has_value());
}

TEST(PrivacyCheck, DismissingWithoutAChoiceAsksAgainNextTime) {
    ui::TestHarness h;
    ConsentFixture f;
    auto& window = h.open_window(ui::make_entity<Blank>());
    privacy_check(h.app(), &window, f.service());
    ASSERT_EQ(window.modal_count(), 1u);
    // Cancelling is not a refusal. Nothing is written, the question stays open, and the next check
    // shows the dialog again.
    window.cancel_modal();
    EXPECT_EQ(window.modal_count(), 0u);
    EXPECT_FALSE(f.stored().has_value());
    EXPECT_TRUE(f.client->status().consent_prompt_needed);
    privacy_check(h.app(), &window, f.service());
    EXPECT_EQ(window.modal_count(), 1u);
}

TEST(PrivacyCheck, AFailedSaveStillClosesTheDialog) {
    ui::TestHarness h;
    int calls = 0;
    // Stands in for the client with a question that is always open and a save that always fails,
    // counting the attempts.
    ConsentService failing{[] { return true; },
                           [&](bool) -> std::expected<void, std::string> {
                               ++calls;
                               return std::unexpected(std::string("disk full"));
                           }};
    auto& window = h.open_window(ui::make_entity<Blank>());
    privacy_check(h.app(), &window, failing);
    h.draw();
    ASSERT_TRUE(h.click("privacy-allow"));
    // The save was tried once and not repeated, and the dialog closed in the same click, so a full
    // disk cannot trap the user in it.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(window.modal_count(), 0u);
}

}  // namespace
}  // namespace zevadev::app
