#pragma once

// Reads bounded by a deadline, for dashboard blocks, explorer pages and aggregates that may run
// long on a large table.
//
// The deadline is enforced by a progress handler on the reading connection rather than by a
// watchdog interrupting from another thread: the handler sees every statement the read runs, so
// a read made of several statements stops at the deadline too, and nothing can interrupt a
// statement of a later read. Reads run on the workspace's reader under the reader's own lock,
// never on the writer, so a long read does not hold up the workspace's commands.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime {

inline constexpr std::chrono::milliseconds kReadDeadline{8000};

struct ReadTimedOut {
    friend bool operator==(ReadTimedOut, ReadTimedOut) = default;
};

// Set by the reader's owner when it no longer wants the answer (a newer load, a page switch, the
// view released): the running statement stops at its next progress check and a read still
// waiting for the reader never starts. A stopped read answers timed out; its owner, who set the
// flag, drops it.
using ReadCancel = std::shared_ptr<const std::atomic<bool>>;

inline bool read_cancelled(const ReadCancel& cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Done (the value), Failed (the read's own error) or timed out.
template <class T>
using DeadlineRead = std::variant<T, model::StorageError, ReadTimedOut>;

namespace detail {

// Arms the deadline on the connection for its lifetime; `fired` tells whether it stopped a
// statement. Not armed inside an open transaction, which an abort would end.
class ReadDeadlineGuard {
public:
    ReadDeadlineGuard(const storage::StoreHandle& store, std::chrono::nanoseconds limit,
                      ReadCancel cancel = {});
    ~ReadDeadlineGuard();
    ReadDeadlineGuard(const ReadDeadlineGuard&) = delete;
    ReadDeadlineGuard& operator=(const ReadDeadlineGuard&) = delete;

    bool armed() const noexcept { return armed_; }
    bool fired() const noexcept { return fired_; }

private:
    static int on_progress(void* self);

    const storage::StoreHandle& store_;
    std::chrono::steady_clock::time_point deadline_;
    ReadCancel cancel_;
    bool armed_ = false;
    bool fired_ = false;
};

}  // namespace detail

// Runs `read(store)` (returning std::expected<T, StorageError>) under the deadline. A read that
// failed after the deadline fired is timed out; a value is returned even when it fired.
template <class Read>
auto read_with_deadline(const storage::StoreHandle& store, Read&& read,
                        std::chrono::nanoseconds limit = kReadDeadline, ReadCancel cancel = {})
    -> DeadlineRead<typename std::invoke_result_t<Read&, const storage::StoreHandle&>::value_type> {
    using T = typename std::invoke_result_t<Read&, const storage::StoreHandle&>::value_type;
    if (read_cancelled(cancel)) return DeadlineRead<T>(std::in_place_index<2>);
    detail::ReadDeadlineGuard guard(store, limit, std::move(cancel));
    auto result = read(store);
    if (result) return DeadlineRead<T>(std::in_place_index<0>, std::move(*result));
    if (guard.fired()) return DeadlineRead<T>(std::in_place_index<2>);
    return DeadlineRead<T>(std::in_place_index<1>, std::move(result.error()));
}

// The frame's unlocked form around a deadline read on the workspace's reader: the workspace lock
// is released once authorisation passed; the read holds only the reader's lock. The store-
// unavailable pair when the workspace has no reader.
template <class Read>
auto run_deadline_read_command(OpenWorkspace& workspace, const AccessState& access,
                               WorkspaceCapability capability, Read&& read,
                               std::chrono::nanoseconds limit = kReadDeadline,
                               ReadCancel cancel = {})
    -> std::expected<
        DeadlineRead<typename std::invoke_result_t<Read&, const storage::StoreHandle&>::value_type>,
        CommandError> {
    using T = typename std::invoke_result_t<Read&, const storage::StoreHandle&>::value_type;
    return run_command_unlocked(
        workspace, access, capability,
        [&](OpenWorkspace& open) -> std::expected<DeadlineRead<T>, CommandError> {
            if (!open.reader) return std::unexpected(CommandError(user_errors::kStoreUnavailable));
            std::lock_guard lock(open.reader->mutex);
            return read_with_deadline(open.reader->reader, read, limit, cancel);
        });
}

}  // namespace zevadev::desktop_runtime
