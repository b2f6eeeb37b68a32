#pragma once

// Native account access setup, run once per shell off the UI thread. The identity service's
// settings are fixed when the program is built; a build without them has no cloud account and
// opens the local workspaces at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "shell/account/cloud_context.hpp"
#include "zevadev/app/startup.hpp"

namespace zevadev::app {

class Shell;

// The build's identity settings, each trimmed of surrounding white space (empty: unset).
struct IdentitySettings {
    std::string authorize_endpoint;
    std::string token_endpoint;
    std::string identity_base_url;
    std::string client_id;
    std::string cloud_api_base_url;  // empty: the built-in default, "https://" + the API host
    // The two cloud hosts (API and sync); a cloud API base URL elsewhere is refused.
    std::string cloud_api_host;
    std::string cloud_sync_host;
    bool configured() const;
    // The cloud API base URL in use: the setting, else the built-in default.
    std::string effective_cloud_api_base_url() const;
};

// The settings this program was built with.
IdentitySettings build_identity_settings();

struct AccountNotConfigured {};
struct AccountSetupFailed {
    std::string sentence;
};
struct AccountReady {
    std::shared_ptr<CloudContext> context;
    std::filesystem::path data_folder;
};
using AccountSetupOutcome = std::variant<AccountNotConfigured, AccountSetupFailed, AccountReady>;

// Builds the account side over the data folder. Error: one sentence for the user.
using AccountBackendFactory =
    std::function<std::expected<std::shared_ptr<AccountBackend>, std::string>(
        const IdentitySettings&, const std::filesystem::path& data_folder,
        const std::filesystem::path& executable)>;

// The setup: no data folder fails with "Account storage is unavailable."; any unset identity
// setting is not configured (nothing else is made); a program file that is not an absolute
// regular file, or no account side, fails with "Account access is unavailable."; a cloud API
// base URL on neither cloud host fails with "Cloud membership claim is not configured on this
// device.".
AccountSetupOutcome setup_account_access(
    const IdentitySettings& settings, const DataFolder& data_folder,
    const AccountBackendFactory& make_backend,
    const std::filesystem::path& executable_link = "/proc/self/exe");

// Applies the outcome inside an update of the shell. Not configured and failed both open the
// local workspace through `open_local` (a cloud problem never keeps local data closed); failed
// also shows its sentence as the account notice. Ready keeps the context and marks the restore
// pending; the account tasks then start.
void apply_account_setup(Shell& shell, AccountSetupOutcome outcome,
                         const std::function<void(Shell&)>& open_local);

}  // namespace zevadev::app
