/*
 * Checks how account setup arrives at one of three outcomes (not configured, failed or ready) and
 * what applying each one does to a shell. The setup tests pass identity settings, a data folder, a
 * link to the program and a factory that counts its calls, so they can show that a refusal comes
 * before a backend is built. The link is a real symlink in a temporary folder, because the outcome
 * depends on whether its target exists. The last test skips setup and hands finished outcomes
 * straight to apply_account_setup, then reads the shell's fields.
 */
#include "shell/account/account_setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "shell/shell.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;

// Settings complete enough to pass as configured. Tests copy them and spoil one field, so a
// refusal can be traced to that field. The empty cloud_api_base_url does not stop a setup from
// becoming ready.
IdentitySettings configured() {
    return {.authorize_endpoint = "https://id.test/user_management/authorize?provider=authkit",
            .token_endpoint = "https://id.test/user_management/authenticate",
            .identity_base_url = "https://id.test",
            .client_id = "client_01HZZZZZZZZZZZZZZZZZZZZZZZ",
            .cloud_api_base_url = "",
            .cloud_api_host = "api.cloud.test",
            .cloud_sync_host = "sync.cloud.test"};
}

// A symlink standing in for the program's own executable link.
struct ExeLink {
    // The process id keeps test processes running side by side out of each other's folder. Two of
    // these alive at once in one process would share it. This member must stay first, since the
    // next two are initialised from it.
    fs::path dir = fs::temp_directory_path() / ("account-setup-" + std::to_string(::getpid()));
    fs::path link = dir / "exe";
    fs::path program = dir / "program";
    ExeLink() {
        fs::create_directories(dir);
        // An empty file is enough: setup becomes ready with it, so only its presence matters.
        std::FILE* f = std::fopen(program.c_str(), "w");
        std::fclose(f);
        fs::create_symlink(program, link);
    }
    ~ExeLink() {
        // The error code overload is used because an exception leaving a destructor would end the
        // process.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Hands out a factory that counts how often it is called and returns the same prepared result each
// time. The factory keeps a pointer to this object, so the object must outlive it.
struct FactoryCalls {
    int calls = 0;
    AccountBackendFactory factory(std::expected<std::shared_ptr<AccountBackend>, std::string> r) {
        return [this, r](const IdentitySettings&, const fs::path&, const fs::path&) {
            ++calls;
            return r;
        };
    }
};

TEST(AccountSetup, OutcomeByBuildAndMachine) {
    ExeLink exe;
    const DataFolder folder = fs::path("/home/u/.local/share/app");
    auto blank_id = configured();
    // Not empty, yet it must count as missing, so a plain test for an empty string would not be
    // enough.
    blank_id.client_id = "   ";
    struct Case {
        const char* name;
        IdentitySettings settings;
        DataFolder folder;
        fs::path link;
        const char* failed;  // nullptr: not configured
    };
    const std::vector<Case> cases = {
        {"no identity settings in the build", IdentitySettings{}, folder, exe.link, nullptr},
        {"client identifier only white space", blank_id, folder, exe.link, nullptr},
        {"no data home", configured(), std::unexpected(std::string("HOME not set")), exe.link,
         "Account storage is unavailable."},
        {"program file gone", configured(), folder, exe.dir / "missing",
         "Account access is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryCalls made;
        // The factory would succeed if asked, so each failure seen here comes from setup's own
        // checks.
        auto outcome = setup_account_access(c.settings, c.folder, made.factory(nullptr), c.link);
        if (c.failed) {
            ASSERT_TRUE(std::holds_alternative<AccountSetupFailed>(outcome));
            EXPECT_EQ(std::get<AccountSetupFailed>(outcome).sentence, c.failed);
        } else {
            EXPECT_TRUE(std::holds_alternative<AccountNotConfigured>(outcome));
        }
        EXPECT_EQ(made.calls, 0);  // nothing of the account side is made
    }
    // The program file replaced while running: the link names a file that is gone.
    fs::remove(exe.program);
    FactoryCalls made;
    auto replaced = setup_account_access(configured(), folder, made.factory(nullptr), exe.link);
    ASSERT_TRUE(std::holds_alternative<AccountSetupFailed>(replaced));
    EXPECT_EQ(std::get<AccountSetupFailed>(replaced).sentence, "Account access is unavailable.");
}

TEST(AccountSetup, TheBuildWithoutSettingsIsNotConfigured) {
    EXPECT_FALSE(build_identity_settings().configured());
}

TEST(AccountSetup, AReadySetupCarriesTheBackendAndFolder) {
    ExeLink exe;
    FactoryCalls made;
    // The prepared backend is a null pointer and the outcome is still ready, so setup goes by the
    // factory's success and does not inspect the pointer.
    auto outcome = setup_account_access(configured(), fs::path("/data/app"),
                                        made.factory(std::shared_ptr<AccountBackend>()), exe.link);
    ASSERT_TRUE(std::holds_alternative<AccountReady>(outcome));
    EXPECT_EQ(std::get<AccountReady>(outcome).data_folder, fs::path("/data/app"));
    EXPECT_EQ(made.calls, 1);
    // When the factory refuses, its own text becomes the sentence unchanged, unlike the fixed
    // sentences for a missing folder or program.
    auto refused = setup_account_access(
        configured(), fs::path("/data/app"),
        made.factory(std::unexpected(std::string("Cloud membership claim is not configured on "
                                                 "this device."))),
        exe.link);
    ASSERT_TRUE(std::holds_alternative<AccountSetupFailed>(refused));
    EXPECT_EQ(std::get<AccountSetupFailed>(refused).sentence,
              "Cloud membership claim is not configured on this device.");
}

TEST(AccountSetupApply, LocalDataOpensUnlessTheAccountIsReady) {
    struct Case {
        const char* name;
        AccountSetupOutcome outcome;
        bool opens_local;
        std::optional<std::string> notice;
    };
    std::vector<Case> cases;
    cases.push_back({"not configured", AccountNotConfigured{}, true, std::nullopt});
    // A cloud problem must not keep the local workspace closed.
    cases.push_back({"failed", AccountSetupFailed{"Account access is unavailable."}, true,
                     "Account access is unavailable."});
    // The folder differs from the one the shell already has, so the last check can tell which of
    // the two was kept.
    cases.push_back({"ready", AccountReady{std::make_shared<CloudContext>(), "/data/new"}, false,
                     std::nullopt});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell(nullptr, UiPrefs{}, std::nullopt);
        shell.account_folder = "/data/kept";
        // Read before the outcome is moved into the call below; afterwards its contents can no
        // longer be relied on.
        const bool ready = std::holds_alternative<AccountReady>(c.outcome);
        int opened = 0;
        apply_account_setup(shell, std::move(c.outcome), [&](Shell&) { ++opened; });
        EXPECT_EQ(opened, c.opens_local ? 1 : 0);
        EXPECT_EQ(shell.account_notice, c.notice);
        EXPECT_EQ(shell.cloud_context != nullptr, ready);
        // While a restore is pending the local workspace stays closed, which is why the ready case
        // counts no opening.
        EXPECT_EQ(shell.restore_pending, ready);
        EXPECT_EQ(shell.account_folder, "/data/kept");  // a folder already there is kept
    }
}

}  // namespace
}  // namespace zevadev::app
