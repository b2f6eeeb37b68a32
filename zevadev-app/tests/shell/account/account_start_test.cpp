// The account start-up of a shell on the headless harness: the local workspace on the path
// without sign-in settings, the ready path's watcher, restore, callback registration and release,
// and the check of the cloud API host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/account/account_release.hpp"
#include "shell/account/account_tasks.hpp"
#include "shell/shell.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// The cloud side as a script, safe to call from the watcher, restore and release threads.
struct ThreadSafeBackend : AccountBackend {
    // Guards both the call list and the summary, which the test thread and the background threads
    // use at the same time.
    std::mutex mutex;
    Calls calls;
    AccountSummary summary;

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Returns a copy, so the caller can search it without holding the lock while other threads go
    // on recording.
    Calls taken() {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool called(const std::string& call) {
        // Goes through taken() for the lock. Holding the mutex here as well would lock it twice on
        // one thread, which std::mutex does not allow.
        auto all = taken();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    void set_summary(AccountSummary s) {
        std::lock_guard lock(mutex);
        summary = std::move(s);
    }
    AccountSummary current_account_summary() override {
        std::lock_guard lock(mutex);
        // Appends directly instead of calling record(), which would lock the same mutex again. One
        // lock also keeps the recorded call and the returned summary together.
        calls.push_back("summary");
        return summary;
    }
    std::uint64_t identity_generation() override {
        std::lock_guard lock(mutex);
        return summary.generation;
    }
    // The generation is part of the recorded text, so a test can check which one was restored, as
    // in "restore 0".
    void restore_account_session(std::uint64_t generation) override {
        record("restore " + std::to_string(generation));
    }
    void close_workspace_bindings() override { record("close bindings"); }
    void close_session_registry() override { record("close registry"); }
    std::expected<void, AccountError> end_native_account_access() override {
        record("end");
        return {};
    }
    // Sessions count as idle at once, so a release does not have to wait for them.
    bool wait_sessions_idle(std::chrono::steady_clock::time_point) override { return true; }
    std::vector<std::string> registered_sessions() override { return {}; }
    std::expected<void, AccountError> retire_cloud_session(const std::string&) override {
        return {};
    }
    // The release test waits for this entry before it checks the others.
    void stop_bound_sessions() override { record("stop bound"); }
};

// A symlink standing in for the program's own executable link.
struct ExeLink {
    zevadev::testing::TempDir dir;
    fs::path link = dir.path() / "exe";
    ExeLink() {
        const fs::path program = dir.path() / "program";
        std::FILE* f = std::fopen(program.c_str(), "w");
        std::fclose(f);
        fs::create_symlink(program, link);
    }
};

// Settings that pass as configured, with cloud_api_base_url left empty; the refused-host test
// fills that field in.
IdentitySettings configured() {
    return {.authorize_endpoint = "https://id.test/user_management/authorize?provider=authkit",
            .token_endpoint = "https://id.test/user_management/authenticate",
            .identity_base_url = "https://id.test",
            .client_id = "client_01HZZZZZZZZZZZZZZZZZZZZZZZ",
            .cloud_api_base_url = "",
            .cloud_api_host = "api.cloud.test",
            .cloud_sync_host = "sync.cloud.test"};
}

// Builds a shell with a temporary data folder, an in-memory credential store and the scripted
// backend. A test starts the account task, lets the harness run the UI work and reads the shell's
// fields. Dropping shell_ plays the part of the window going away.
class AccountStart : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_shared<platform::MemoryCredentialStore>();
        // The default store is shared by the whole process, so it is replaced before the shell
        // exists and put back to null in TearDown.
        storage::set_default_credential_store(store_);
        startup_->data_folder = dir_.path() / "app.zevadev.desktop";
        startup_->links = std::make_shared<LinkHandlerState>();
        shell_ = ui::make_entity<Shell>(startup_, UiPrefs{}, std::nullopt);
        // The shell's handle to itself is a weak one. A strong one would keep the shell alive for
        // ever, and clearing shell_ would release nothing.
        shell_.update([&](Shell& s, ui::EntityContext&) { s.self = shell_.downgrade(); });
    }
    void TearDown() override {
        // The shell goes first and the harness then runs what that queued, while the credential
        // store is still in place.
        shell_ = {};
        h_.run_until_idle();
        storage::set_default_credential_store(nullptr);
    }

    AccountTaskSettings ready_settings() {
        AccountTaskSettings s;
        s.identity = configured();
        s.executable_link = exe_.link;
        // The lambda holds its own shared pointer and returns the same backend each time, so the
        // test can inspect the very object the shell uses.
        s.make_backend = [b = backend_](const IdentitySettings&, const fs::path&, const fs::path&) {
            return std::expected<std::shared_ptr<AccountBackend>, std::string>(b);
        };
        s.register_scheme = [](ui::App&) { return std::expected<void, std::string>(); };
        return s;
    }

    template <class F>
    auto read(F f) {
        return shell_.read([&](const Shell& s) { return f(s); });
    }
    // Runs the UI thread's work until `done` holds; the watcher reports from a thread of its
    // own, so one idle pass may come before its report.
    template <class F>
    bool settle_until(F done) {
        // The time limit turns a report that never comes into a failed check instead of a hang.
        // The steady clock is not affected by changes to the system time.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            h_.run_until_idle();
            if (read(done)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    zevadev::testing::TempDir dir_;
    ExeLink exe_;
    std::shared_ptr<platform::MemoryCredentialStore> store_;
    ui::TestHarness h_;
    std::shared_ptr<StartupContext> startup_ = std::make_shared<StartupContext>();
    std::shared_ptr<ThreadSafeBackend> backend_ = std::make_shared<ThreadSafeBackend>();
    // Declared last and so destroyed first, before the harness and the start-up context it was
    // made with.
    ui::Entity<Shell> shell_;
};

TEST_F(AccountStart, WithoutSignInSettingsTheLocalWorkspaceOpens) {
    // No settings are passed, so the defaults apply, and they lead to the not configured path: no
    // cloud context and an empty sign-in slot.
    start_account_task(shell_, h_.app());
    h_.run_until_idle();
    EXPECT_EQ(read([](const Shell& s) { return s.workspace_state; }), WorkspaceState::Open);
    EXPECT_EQ(read([](const Shell& s) { return s.open_workspace->name; }), "My Workspace");
    EXPECT_FALSE(read([](const Shell& s) { return s.cloud_context != nullptr; }));
    EXPECT_FALSE(read([](const Shell& s) { return s.restore_pending; }));
    EXPECT_EQ(startup_->links->sign_in_context(), nullptr);
}

TEST_F(AccountStart, WithoutADataFolderNothingOpens) {
    startup_->data_folder = std::unexpected(std::string("no HOME"));
    // Everything but the folder is ready, so the missing folder alone decides the result. The
    // local workspace stays idle too, although a failed account setup otherwise lets it open.
    start_account_task(shell_, h_.app(), ready_settings());
    h_.run_until_idle();
    EXPECT_EQ(read([](const Shell& s) { return s.workspace_state; }), WorkspaceState::Idle);
    EXPECT_EQ(read([](const Shell& s) { return s.account_notice; }),
              "Account storage is unavailable.");
    EXPECT_TRUE(backend_->taken().empty());
}

TEST_F(AccountStart, AReadySetupRestoresWatchesAndOpensLocalDataWhenSignedOut) {
    start_account_task(shell_, h_.app(), ready_settings());
    // All three conditions are awaited together: the context appears, the restore ends, and only
    // then does the local workspace open, because the summary names no user.
    ASSERT_TRUE(settle_until([](const Shell& s) {
        return s.cloud_context && !s.restore_pending && s.workspace_state == WorkspaceState::Open;
    }));
    EXPECT_TRUE(backend_->called("restore 0"));
    // Sign-in callback links now reach this shell's access.
    EXPECT_EQ(startup_->links->sign_in_context(),
              read([](const Shell& s) { return s.cloud_context; }));

    // The account side reports a sign-in: the watcher brings it to the shell.
    AccountSummary signed_in;
    signed_in.user_id = "user_1";
    signed_in.generation = 3;
    // The summary is stored before the notification, since the watcher reads it once woken and
    // could otherwise pick up the old one.
    backend_->set_summary(signed_in);
    read([](const Shell& s) { return s.cloud_context; })->changes->notify(false);
    ASSERT_TRUE(settle_until([](const Shell& s) { return s.account_user_id == "user_1"; }));
    EXPECT_EQ(read([](const Shell& s) { return s.account_generation; }), 3u);

    // The window goes: its account access is released in the background and the watcher ends.
    auto context = read([](const Shell& s) { return s.cloud_context; });
    shell_ = {};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls the backend directly because settle_until reads the shell, which is gone by now. The
    // checks that follow do not wait, so access must have ended and the channel must have closed
    // by the time this call is recorded.
    while (!backend_->called("stop bound") && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(backend_->called("end"));
    EXPECT_TRUE(context->changes->closed());
}

TEST_F(AccountStart, ARefusedCallbackRegistrationBecomesTheAccountNotice) {
    auto settings = ready_settings();
    // The detail given here does not reach the notice, which shows a fixed sentence instead.
    settings.register_scheme = [](ui::App&) {
        return std::expected<void, std::string>(std::unexpected(std::string("xdg-mime: 1")));
    };
    start_account_task(shell_, h_.app(), std::move(settings));
    ASSERT_TRUE(settle_until(
        [](const Shell& s) { return s.account_notice.has_value() && !s.restore_pending; }));
    EXPECT_EQ(read([](const Shell& s) { return s.account_notice; }),
              "Sign-in callback registration is unavailable.");
    // A later summary without an error of its own does not hide it: the scheme is still missing.
    AccountSummary later;
    // The new generation serves as a marker: once the shell shows 1, the watcher has delivered
    // this summary and the notice can be checked again.
    later.generation = 1;
    backend_->set_summary(later);
    read([](const Shell& s) { return s.cloud_context; })->changes->notify(false);
    ASSERT_TRUE(settle_until([](const Shell& s) { return s.account_generation == 1; }));
    EXPECT_EQ(read([](const Shell& s) { return s.account_notice; }),
              "Sign-in callback registration is unavailable.");
}

TEST_F(AccountStart, AShellReleasedDuringTheSetupLeavesTheSignInSlotAlone) {
    start_account_task(shell_, h_.app(), ready_settings());
    // The shell is dropped before the harness has run any queued work, so the setup finds its
    // shell gone when its turn comes.
    shell_ = {};
    h_.run_until_idle();
    EXPECT_EQ(startup_->links->sign_in_context(), nullptr);
    EXPECT_TRUE(backend_->taken().empty());  // no restore, no watcher
}

// The host must match in full, ignoring letter case, and the default port 443 or a closing slash
// is allowed. Plain http, a user name before the host, or a longer name that merely begins with an
// accepted host is refused.
TEST(CloudHost, OnlyHttpsOnTheTwoCloudHostsIsAccepted) {
    const std::vector<std::string> hosts = {"api.cloud.test", "sync.cloud.test"};
    struct Case {
        const char* url;
        bool accepted;
    };
    for (const Case c :
         {Case{"https://api.cloud.test", true}, Case{"https://sync.cloud.test/", true},
          Case{"https://API.Cloud.test:443", true}, Case{"http://api.cloud.test", false},
          Case{"https://api.cloud.test.evil.test", false},
          Case{"https://user@api.cloud.test", false}, Case{"https://other.test", false},
          Case{"", false}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(cloud_host_accepted(c.url, hosts), c.accepted);
    }
    // Empty host entries match nothing, so an otherwise good address is refused when no hosts are
    // set.
    EXPECT_FALSE(cloud_host_accepted("https://api.cloud.test", {"", ""}));
}

TEST(CloudHost, ASetupForAnotherHostFailsWithTheClaimSentence) {
    ExeLink exe;
    auto settings = configured();
    // The one change to otherwise complete settings. The folder, the link and the factory would
    // all succeed, so only the host check can refuse.
    settings.cloud_api_base_url = "https://cloud.elsewhere.test";
    int made = 0;
    auto outcome = setup_account_access(
        settings, fs::path("/data/app"),
        [&](const IdentitySettings&, const fs::path&, const fs::path&) {
            ++made;
            return std::expected<std::shared_ptr<AccountBackend>, std::string>(nullptr);
        },
        exe.link);
    ASSERT_TRUE(std::holds_alternative<AccountSetupFailed>(outcome));
    EXPECT_EQ(std::get<AccountSetupFailed>(outcome).sentence,
              "Cloud membership claim is not configured on this device.");
    EXPECT_EQ(made, 0);  // nothing of the account side is made for a refused host
}

}  // namespace
}  // namespace zevadev::app
