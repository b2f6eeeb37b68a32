#pragma once

// What a failure of the workspace command layer becomes: a store error passed through, or the
// error pair of a stable code and one fixed English sentence.
//
// A pair holds only texts built into the program (static storage), so it is copied freely and
// never carries a workspace id, a user's value or any other variable part.

#include <string>
#include <string_view>
#include <variant>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime {

struct UserError {
    std::string_view code;     // "ZEVADEV_" + area + "_" + condition
    std::string_view message;  // one sentence ending with a full stop
    friend bool operator==(const UserError&, const UserError&) = default;
};

// The pairs the frame and its checks raise.
namespace user_errors {
inline constexpr UserError kStoreUnavailable{"ZEVADEV_INTERNAL_ERROR",
                                             "Workspace store is unavailable."};
inline constexpr UserError kInternal{"ZEVADEV_INTERNAL_ERROR",
                                     "Zevadev could not complete that action."};
inline constexpr UserError kUnauthorized{"ZEVADEV_AUTH_UNAUTHORIZED",
                                         "Workspace access is unavailable."};
inline constexpr UserError kRevoked{"ZEVADEV_AUTH_REVOKED",
                                    "Access changed before this could run. Try again."};
inline constexpr UserError kUnsigned{"ZEVADEV_AUTH_UNSIGNED", "Sign in required."};
inline constexpr UserError kForbidden{"ZEVADEV_AUTH_FORBIDDEN",
                                      "This workspace role cannot make that change."};
inline constexpr UserError kRecoveryRequired{"ZEVADEV_STORAGE_RECOVERY_REQUIRED",
                                             "Zevadev storage recovery is required."};
}  // namespace user_errors

// Exactly one of a store error (Storage) or a pair (User).
class CommandError {
public:
    CommandError(model::StorageError error) : value_(std::move(error)) {}  // NOLINT: implicit
    CommandError(UserError error) : value_(error) {}                       // NOLINT: implicit

    bool is_storage() const noexcept { return value_.index() == 0; }
    bool is_user() const noexcept { return value_.index() == 1; }
    // Each asserts the matching case.
    const model::StorageError& storage() const;
    model::StorageError& storage();
    const UserError& user() const;

    // The pair's sentence, or the store error's display text.
    std::string display() const;
    // What a view shows: the pair's sentence; for a store error its guidance sentence when the
    // kind has one, else its display text.
    std::string view_text() const;

    friend bool operator==(const CommandError&, const CommandError&) = default;

private:
    std::variant<model::StorageError, UserError> value_;
};

// The code of a store error kind; depends on the kind alone, never on its data.
std::string_view storage_error_kind_code(model::StorageErrorKind kind) noexcept;

// The pair's own code, or the code of the store error's kind.
std::string_view storage_error_to_code(const CommandError& error) noexcept;

// The pair shown for a store error: its kind's code with the recovery sentence for
// StorageRecoveryRequired and the generic sentence for every other kind.
UserError store_error_to_user_error(const model::StorageError& error) noexcept;

}  // namespace zevadev::desktop_runtime
