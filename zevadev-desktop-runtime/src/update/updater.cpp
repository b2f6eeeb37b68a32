/*
 * Runs the update loop: check, hand the status to the sink, then sleep until the next check is
 * due. The loop blocks in UpdateRequests, where other threads can ask for an early check or close
 * it; a mutex guards the two flags they set. The length of each sleep comes from the last status
 * and a failure count that the loop owns. A check first works out whether this install can be
 * updated at all, then passes that answer on with the feed and channel.
 */
#include "zevadev/desktop_runtime/update/updater.hpp"

#include "zevadev/desktop_runtime/crash_reporting/exception_events.hpp"
#include "zevadev/desktop_runtime/update/apply.hpp"
#include "zevadev/desktop_runtime/update/policy.hpp"

namespace zevadev::desktop_runtime::update {

using namespace std::chrono;

// Failures in a row wait 5, 10, 20 and 40 minutes, then an hour each. Other results reset the
// count, except Unavailable, which leaves it alone and returns no delay, so the loop sleeps until
// a request or close.
std::optional<seconds> next_check_delay(const UpdateStatus& status, unsigned& failures) {
    if (std::holds_alternative<Unavailable>(status)) return std::nullopt;
    if (std::holds_alternative<CheckFailed>(status) || std::holds_alternative<StageFailed>(status)) {
        ++failures;
        static constexpr minutes kBackoff[] = {minutes(5), minutes(10), minutes(20), minutes(40)};
        return failures <= 4 ? duration_cast<seconds>(kBackoff[failures - 1]) : seconds(hours(1));
    }
    failures = 0;
    return seconds(hours(1));
}

// Either argument may be empty; the system clock and a plain timed wait then take its place.
UpdateRequests::UpdateRequests(WallClock wall, SliceWait wait)
    : wall_(wall ? std::move(wall) : WallClock([] { return system_clock::now(); })),
      wait_slice_(wait ? std::move(wait)
                       : SliceWait([](std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                      seconds slice) { cv.wait_for(lock, slice); })) {}

// The flag stays set until wait consumes it, so a request made while a check is running is not
// lost. Several requests before the next wait lead to one check.
void UpdateRequests::request_check() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    ready_.notify_all();
}

void UpdateRequests::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
}

UpdateRequests::Wake UpdateRequests::wait(std::optional<seconds> delay) {
    std::unique_lock lock(mutex_);
    const auto start = wall_();
    for (;;) {
        // Close is tested before a request, and its flag is never reset, so later waits also
        // return at once.
        if (closed_) return Wake::Closed;
        if (requested_) {
            requested_ = false;
            return Wake::Requested;
        }
        // Sleeps at most five minutes at a time and then rereads the wall clock, because the timed
        // wait's clock may stand still while the machine is suspended. With a one-hour delay and
        // 57 minutes gone, the next slice is 3 minutes. Early wake-ups just go round the loop.
        seconds slice = minutes(5);
        if (delay) {
            const auto now = wall_();
            // A clock set back before the start would stretch the wait by that amount, so it
            // counts as due.
            if (now < start) return Wake::TimedOut;
            const auto elapsed = duration_cast<seconds>(now - start);
            if (elapsed >= *delay) return Wake::TimedOut;
            slice = std::min(slice, *delay - elapsed);
        }
        wait_slice_(lock, ready_, slice);
    }
}

void run_updater(UpdateRequests& requests, const UpdaterContext& context) {
    unsigned failures = 0;
    for (;;) {
        const UpdateStatus status = context.check();
        if (!context.sink(status)) return;
        if (requests.wait(next_check_delay(status, failures)) == UpdateRequests::Wake::Closed) return;
    }
}

UpdateStatus check_running_program(net::HttpClient& client, std::string_view running_version,
                                   const ProgressSink& progress) {
    const auto install = detect_install();
    // Holds either the updates folder or the message saying why this install cannot be updated.
    std::variant<std::filesystem::path, std::string> where = std::string(kNotInstalledMessage);
    if (install) {
        const auto location = std::holds_alternative<AppImageInstall>(*install)
                                  ? std::get<AppImageInstall>(*install).appimage
                                  : std::get<TarballInstall>(*install).root;
        auto folder = updates_folder();
        if (!install_location_writable(location)) {
            where = std::string(kNotWritableMessage);
        } else if (folder) {
            // A pending launch failure is returned in place of a check. next_check_delay counts it
            // as a failure, so as the first one it puts the next check five minutes away.
            if (auto pending = take_pending_launch_failure()) {
                crash_reporting::report_handled_failure(crash_reporting::HandledFailureArea::UpdateApply,
                                                        pending->stage);
                return StageFailed{pending->message};
            }
            where = *folder;
        }
    }
    return check_and_stage_update(client,
                                  {.feed = build_update_feed(),
                                   .platform_key = platform_key(install),
                                   .running_version = std::string(running_version),
                                   .channel = saved_update_channel(),
                                   .install = where,
                                   .disabled = auto_update_disabled()},
                                  progress, system_clock::now());
}

}  // namespace zevadev::desktop_runtime::update
