#include "zevadev/app/program.hpp"

#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "help_actions.hpp"
#include "shell/status/restart_update.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/app/quit.hpp"
#include "zevadev/app/startup.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/desktop_runtime/crash_reporting/crash_record.hpp"
#include "zevadev/desktop_runtime/crash_reporting/reporter.hpp"
#include "zevadev/desktop_runtime/services/local_auto_run.hpp"
#include "zevadev/desktop_runtime/services/local_run_engine.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/desktop_runtime/update/apply.hpp"
#include "zevadev/desktop_runtime/update/policy.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/platform/data_home.hpp"
#include "zevadev/platform/diagnostic_log.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

void tighten_data_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if ((st.st_mode & 0077) != 0) (void)::chmod(folder.c_str(), st.st_mode & 0700);
}

void continue_after_staged_update(desktop_runtime::update::ApplyOutcome outcome) {
    if (outcome == desktop_runtime::update::ApplyOutcome::Installed)
        exit_with_message(kRestartAfterUpdateMessage);
}

int run_program(int argc, char** argv) {
    namespace update = desktop_runtime::update;
    const auto started = std::chrono::steady_clock::now();

    if (argc >= 2 && std::strcmp(argv[1], "--zevadev-auth-resolve") == 0) {
        if (argc > 2) return 1;
        // The sign-in client's name resolver arrives with the cloud sign-in; until then the mode
        // reports "identity resolver unavailable" as a failure.
        return 1;
    }

    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    LinkBatch links = deep_link_args(args);

    auto startup = std::make_shared<StartupContext>();
    startup->started = started;
    startup->links = std::make_shared<LinkHandlerState>();
    startup->data_folder = find_data_folder();

    std::optional<update::FolderLock> lock;
    if (startup->data_folder) {
        auto locked = update::lock_folder(*startup->data_folder);
        if (std::holds_alternative<update::HeldElsewhere>(locked)) {
            // A copy started for a link hands it to the running copy before it leaves.
            if (!links.empty()) forward_links_to_running_copy(*startup->data_folder, links);
            exit_with_message(update::kAlreadyOpenMessage);
        }
        if (std::holds_alternative<std::error_code>(locked))
            exit_with_message(update::kLockIoErrorMessage);
        lock.emplace(std::move(std::get<update::FolderLock>(locked)));
        tighten_data_folder(*startup->data_folder);
        desktop_runtime::telemetry::load_star_prompt();
    }
    if (!links.empty()) startup->links->startup_batch = std::move(links);

    continue_after_staged_update(update::apply_staged_update(kAppVersion));

    desktop_runtime::crash_reporting::init_crash_reporter(kAppVersion);
    if (auto* reporter = desktop_runtime::crash_reporting::crash_reporter())
        desktop_runtime::crash_reporting::install_crash_panic_hook(*reporter);

    desktop_runtime::telemetry::start_telemetry(kAppVersion);
    desktop_runtime::telemetry::append_log_line("[zevadev] start version=" +
                                                std::string(kAppVersion));

    // Why a store was refused (SQLite's code, the encryption layer's reason) goes to the log.
    platform::set_diagnostic_sink([](std::string_view line) {
        desktop_runtime::telemetry::append_log_line("[zevadev] " + std::string(line));
    });
    storage::set_default_credential_store(platform::make_secret_service_store());

    // The carried connectors: every definition parsed and the built-in provider pack in force
    // before any window can ask for a provider. A failure is logged and start-up goes on.
    if (connectors::start_provider_pack())
        desktop_runtime::telemetry::append_log_line(
            "[zevadev] provider pack installed providers=" +
            std::to_string(connectors::provider_pack_in_force()->providers.size()));

    // One run engine for the process: the run views, the table run and the auto-run drain share
    // its registry, rate limits and listeners.
    const auto run_engine = desktop_runtime::make_local_run_engine();
    desktop_runtime::install_local_run_engine(run_engine);
    desktop_runtime::install_local_auto_run_services(
        desktop_runtime::make_local_auto_run_services(run_engine));

    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QString::fromUtf8(platform::kApplicationId));
    // The toolkit's application object lives until the process ends: nothing is torn down.
    auto* app = new ui::App(ui::make_desktop_platform());
    quit_on_termination_signals(*app);
    if (startup->data_folder)
        listen_for_forwarded_links(*app, *startup->data_folder, startup->links);
    app->on_open_urls([startup](ui::App&, std::vector<std::string> urls) {
        handle_open_url(*startup->links, urls);
    });
    app->on_reopen([startup](ui::App& a) { reopen_main_window(a, startup); });
    app->run([startup](ui::App& a) { on_launched(a, startup); });
    run_shutdown_work();
    // A restart into a staged update starts the program again once the window's work is done;
    // the launch installs the update.
    if (restart_requested_after_quit()) restart_program_now();
    // The lock (never closed) is released by the operating system when the process is gone.
    quit_watchdog(0);
}

}  // namespace zevadev::app
