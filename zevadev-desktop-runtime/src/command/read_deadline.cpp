#include "zevadev/desktop_runtime/command/read_deadline.hpp"

#include <sqlite3.h>

namespace zevadev::desktop_runtime::detail {
namespace {

// Virtual-machine steps between two looks at the clock: frequent enough to stop within a few
// milliseconds, rare enough to cost nothing measurable.
constexpr int kProgressSteps = 1000;

}  // namespace

ReadDeadlineGuard::ReadDeadlineGuard(const storage::StoreHandle& store,
                                     std::chrono::nanoseconds limit, ReadCancel cancel)
    : store_(store),
      deadline_(std::chrono::steady_clock::now() + limit),
      cancel_(std::move(cancel)) {
    sqlite3* db = store_.connection();
    if (db == nullptr || sqlite3_get_autocommit(db) == 0) return;
    sqlite3_progress_handler(db, kProgressSteps, &ReadDeadlineGuard::on_progress, this);
    armed_ = true;
}

ReadDeadlineGuard::~ReadDeadlineGuard() {
    if (armed_) sqlite3_progress_handler(store_.connection(), 0, nullptr, nullptr);
}

int ReadDeadlineGuard::on_progress(void* self) {
    auto* guard = static_cast<ReadDeadlineGuard*>(self);
    if (guard->fired_) return 1;  // every later statement of the read stops at once
    if (!read_cancelled(guard->cancel_) && std::chrono::steady_clock::now() < guard->deadline_)
        return 0;
    guard->fired_ = true;
    return 1;
}

}  // namespace zevadev::desktop_runtime::detail
