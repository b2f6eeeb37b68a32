#pragma once

// Native account access as the shell holds it: the account side (account client, binding store
// and session registry, behind `AccountBackend`), the account change channel and the sign-in
// state that the restore at start moves through.
//
// Design notes
// - Account change channel: one message of room. A notification while one waits is dropped, so
//   a burst of changes wakes the receiver once; closing ends the receiver's loop after the
//   message already waiting, if any.
// - Sign-in state: Idle -> Restoring (restore started) -> Idle (restore taken back). While the
//   restore task takes the state back it holds `busy`; other readers wait for it at most 200 ms.
//   `closed` is set once, when native access ends, and never cleared.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zevadev::app {

// An account-side error: a code and one sentence for the user.
struct AccountError {
    std::string code;
    std::string sentence;
    friend bool operator==(const AccountError&, const AccountError&) = default;
};

// The signed-in account as the window shows it; the first identity text present means signed in.
struct AccountSummary {
    std::optional<std::string> user_id, email, name;
    std::uint64_t generation = 0;
    std::uint8_t flag = 0;
    std::optional<AccountError> error;  // the last sign-in error of this generation
};

class AccountChangeChannel {
public:
    // False: one wake-up unless one waits already; true: closes the channel.
    void notify(bool close);
    // Blocks for the next message; false when the channel is closed and empty.
    bool wait();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
    bool closed_ = false;
};

// The cloud side of native access. The identity service is reached only through it.
class AccountBackend {
public:
    virtual ~AccountBackend() = default;
    virtual AccountSummary current_account_summary() = 0;
    virtual std::uint64_t identity_generation() = 0;
    // The restore worker's body: restores the stored sign-in of `generation`; records its own
    // failure as the last sign-in error, then notifies the change channel. Nothing stored is
    // the signed-out state of a first start, not a failure: no error is recorded for it.
    virtual void restore_account_session(std::uint64_t generation) = 0;
    virtual void close_workspace_bindings() = 0;
    virtual void close_session_registry() = 0;
    virtual std::expected<void, AccountError> end_native_account_access() = 0;
    // Waits until no cloud session is active or `deadline` passes; false on the deadline.
    virtual bool wait_sessions_idle(std::chrono::steady_clock::time_point deadline) = 0;
    virtual std::vector<std::string> registered_sessions() = 0;
    virtual std::expected<void, AccountError> retire_cloud_session(const std::string& id) = 0;
    // Waits for the binding store's operations in flight, then closes every bound session's
    // connections and stops its HTTP workers.
    virtual void stop_bound_sessions() = 0;
};

enum class SignInPhase : std::uint8_t { Idle, Restoring, BrowserSignIn };

struct NativeSignInState {
    std::mutex mutex;
    std::condition_variable cv;
    SignInPhase phase = SignInPhase::Idle;
    bool busy = false;
    bool closed = false;
    std::shared_ptr<int> restore_token;  // the running restore's marker
    std::thread restore_worker;
};

// Shared by the shell, the account tasks and the quit work; released with its last holder.
struct CloudContext {
    std::shared_ptr<AccountBackend> backend;
    std::shared_ptr<AccountChangeChannel> changes = std::make_shared<AccountChangeChannel>();
    std::shared_ptr<NativeSignInState> sign_in = std::make_shared<NativeSignInState>();
};

// Takes the sign-in state's lock, waiting at most 200 ms while it is busy. Error:
// ZEVADEV_AUTH_NATIVE "Native account access is unavailable.".
std::expected<std::unique_lock<std::mutex>, AccountError> lock_native_sign_in_state(
    NativeSignInState& state);

}  // namespace zevadev::app
