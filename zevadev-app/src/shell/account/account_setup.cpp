/*
 * Turns the build's settings into one of three setup outcomes and applies that outcome to a shell.
 * The settings are trimmed and expanded into service addresses, then checked together with the
 * data folder, the program file and the cloud host before the factory is asked for a backend.
 * Setup itself touches no shell, which lets it run on another thread; only `apply_account_setup`
 * changes shell state.
 */
#include "shell/account/account_setup.hpp"

#include <system_error>
#include <utility>

#include "shell/account/account_tasks.hpp"
#include "shell/shell.hpp"

#ifndef ZEVADEV_IDENTITY_HOST
// A definition given by the build wins; this default and the ones below apply only where it gives
// none.
#define ZEVADEV_IDENTITY_HOST ""
#endif
#ifndef ZEVADEV_IDENTITY_CLIENT_ID
#define ZEVADEV_IDENTITY_CLIENT_ID ""
#endif
#ifndef ZEVADEV_CLOUD_API_BASE_URL
#define ZEVADEV_CLOUD_API_BASE_URL ""
#endif
#ifndef ZEVADEV_CLOUD_API_HOST
#define ZEVADEV_CLOUD_API_HOST ""
#endif
#ifndef ZEVADEV_CLOUD_SYNC_HOST
#define ZEVADEV_CLOUD_SYNC_HOST ""
#endif

namespace zevadev::app {

namespace {

// Inner white space stays: for two spaces, "a b" and a newline, `first` is 2 and `last` is 4, so 3
// characters are kept.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Text of white space only ends here; passing `npos` on to `substr` would throw.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Trims again because a caller may fill the settings by hand. The cloud hosts are not part of this
// test; setup checks them separately.
bool IdentitySettings::configured() const {
    return !trimmed(authorize_endpoint).empty() && !trimmed(token_endpoint).empty() &&
           !trimmed(identity_base_url).empty() && !trimmed(client_id).empty();
}

std::string IdentitySettings::effective_cloud_api_base_url() const {
    const std::string set = trimmed(cloud_api_base_url);
    if (!set.empty()) return set;
    const std::string host = trimmed(cloud_api_host);
    // Without a host the result stays empty rather than becoming a bare scheme that looks like a
    // set address.
    return host.empty() ? std::string() : "https://" + host;
}

IdentitySettings build_identity_settings() {
    IdentitySettings s;
    const std::string host = trimmed(ZEVADEV_IDENTITY_HOST);
    // Without this check, an empty host would still yield non-empty endpoints, and `configured`
    // would count them as set.
    if (!host.empty()) {
        s.identity_base_url = "https://" + host;
        s.authorize_endpoint = s.identity_base_url + "/user_management/authorize?provider=authkit";
        s.token_endpoint = s.identity_base_url + "/user_management/authenticate";
    }
    s.client_id = trimmed(ZEVADEV_IDENTITY_CLIENT_ID);
    s.cloud_api_base_url = trimmed(ZEVADEV_CLOUD_API_BASE_URL);
    s.cloud_api_host = trimmed(ZEVADEV_CLOUD_API_HOST);
    s.cloud_sync_host = trimmed(ZEVADEV_CLOUD_SYNC_HOST);
    return s;
}

AccountSetupOutcome setup_account_access(const IdentitySettings& settings,
                                         const DataFolder& data_folder,
                                         const AccountBackendFactory& make_backend,
                                         const std::filesystem::path& executable_link) {
    // Tested before the settings, so a missing data folder is reported even by a build that has no
    // cloud account.
    if (!data_folder) return AccountSetupFailed{"Account storage is unavailable."};
    if (!settings.configured()) return AccountNotConfigured{};
    std::error_code ec;
    // The `error_code` form reports a bad link without throwing. On Linux the default link gives
    // the program's absolute path, with " (deleted)" added once the file is removed, so the test
    // below finds no such file.
    const auto executable = std::filesystem::read_symlink(executable_link, ec);
    // A program file replaced or removed while running no longer names a regular file.
    if (ec || !executable.is_absolute() || !std::filesystem::is_regular_file(executable, ec) || ec)
        return AccountSetupFailed{"Account access is unavailable."};
    if (!make_backend) return AccountSetupFailed{"Account access is unavailable."};
    // The cloud clients would carry the account's tokens to this address.
    if (!cloud_host_accepted(settings.effective_cloud_api_base_url(),
                             {trimmed(settings.cloud_api_host), trimmed(settings.cloud_sync_host)}))
        return AccountSetupFailed{"Cloud membership claim is not configured on this device."};
    auto backend = make_backend(settings, *data_folder, executable);
    // The factory's own sentence is passed on and becomes the account notice.
    if (!backend) return AccountSetupFailed{std::move(backend.error())};
    auto context = std::make_shared<CloudContext>();
    context->backend = std::move(*backend);
    return AccountReady{std::move(context), *data_folder};
}

void apply_account_setup(Shell& shell, AccountSetupOutcome outcome,
                         const std::function<void(Shell&)>& open_local) {
    if (auto* failed = std::get_if<AccountSetupFailed>(&outcome)) {
        shell.account_notice = std::move(failed->sentence);
        // The callback may be empty, and calling an empty `std::function` throws.
        if (open_local) open_local(shell);
        return;
    }
    if (std::holds_alternative<AccountNotConfigured>(outcome)) {
        if (open_local) open_local(shell);
        return;
    }
    auto& ready = std::get<AccountReady>(outcome);
    // A folder the shell already has is kept.
    if (!shell.account_folder) shell.account_folder = ready.data_folder.string();
    // Set in the same update as the context and before any account task starts. Otherwise the
    // watcher's first signed-out summary could open the local workspaces while the restore is
    // still running.
    shell.restore_pending = true;
    shell.cloud_context = std::move(ready.context);
}

}  // namespace zevadev::app
