/*
 * Gives access to the two forms of a command error, a store error or a user error, and turns both
 * into codes and texts for callers. User errors already carry their code and message; store errors
 * get a code from their kind, and their text depends on which function is asked.
 */
#include "zevadev/desktop_runtime/command/command_error.hpp"

#include "zevadev/platform/assert.hpp"

namespace zevadev::desktop_runtime {

using model::StorageErrorKind;

// Callers must test is_storage() first; the assert names the mistake before std::get would fail on
// the wrong alternative.
const model::StorageError& CommandError::storage() const {
    ZV_ASSERT(is_storage(), "CommandError::storage on a pair");
    return std::get<0>(value_);
}

model::StorageError& CommandError::storage() {
    ZV_ASSERT(is_storage(), "CommandError::storage on a pair");
    return std::get<0>(value_);
}

const UserError& CommandError::user() const {
    ZV_ASSERT(is_user(), "CommandError::user on a store error");
    return std::get<1>(value_);
}

std::string CommandError::display() const {
    if (is_user()) return std::string(user().message);
    return storage().display();
}

// Differs from display() only for store errors, where a hint is preferred if the model has one for
// this error.
std::string CommandError::view_text() const {
    if (is_user()) return std::string(user().message);
    if (auto hint = model::storage_error_hint(storage())) return *hint;
    return storage().display();
}

// Several kinds share one code, so a code cannot be mapped back to its kind. The switch has no
// default, which lets compilers warn when a new kind is not handled.
std::string_view storage_error_kind_code(StorageErrorKind kind) noexcept {
    switch (kind) {
        case StorageErrorKind::EmptyId:
        case StorageErrorKind::EmptyValue:
        case StorageErrorKind::InvalidValue:
        case StorageErrorKind::InvalidFormulaExpression:
        case StorageErrorKind::InvalidJsonCell:
            return "ZEVADEV_INVALID_INPUT";
        case StorageErrorKind::InvalidSchemaVersion:
            return "ZEVADEV_SCHEMA_ERROR";
        case StorageErrorKind::SchemaTooNew:
            return "ZEVADEV_SCHEMA_TOO_NEW";
        case StorageErrorKind::StorageFailed:
            return "ZEVADEV_STORAGE_ERROR";
        case StorageErrorKind::ProviderTransport:
            return "ZEVADEV_PROVIDER_TRANSPORT_ERROR";
        case StorageErrorKind::StorageRecoveryRequired:
            return "ZEVADEV_STORAGE_RECOVERY_REQUIRED";
        case StorageErrorKind::IntegrationParameterMismatch:
            return "ZEVADEV_INTEGRATION_PARAMETER_MISMATCH";
        case StorageErrorKind::IntegrationSpendCapExceeded:
            return "ZEVADEV_SPEND_CAP_EXCEEDED";
        // The store's own revocation; the frame's access checks use ZEVADEV_AUTH_REVOKED.
        case StorageErrorKind::AuthorizationRevoked:
            return "ZEVADEV_AUTH_UNAUTHORIZED";
        case StorageErrorKind::CloudOnlyCredential:
            return "ZEVADEV_CLOUD_ONLY_CREDENTIAL";
        case StorageErrorKind::EntropyUnavailable:
            return "ZEVADEV_ENTROPY_UNAVAILABLE";
        case StorageErrorKind::ParentMismatch:
            return "ZEVADEV_CONFLICT";
        case StorageErrorKind::UnknownChoice:
        case StorageErrorKind::FieldInUse:
        case StorageErrorKind::FieldLabelTaken:
        case StorageErrorKind::UpstreamNotRun:
        case StorageErrorKind::MissingInput:
        case StorageErrorKind::UnresolvedName:
        case StorageErrorKind::InvalidArgument:
        case StorageErrorKind::Kit:
            return "ZEVADEV_INVALID_INPUT";
    }
    ZV_ASSERT(false, "storage_error_kind_code: unknown kind");
    return {};
}

std::string_view storage_error_to_code(const CommandError& error) noexcept {
    if (error.is_user()) return error.user().code;
    return storage_error_kind_code(error.storage().kind());
}

// Pairs the specific code with the general internal message, so the store's own text is left out.
// SchemaTooNew, for example, keeps ZEVADEV_SCHEMA_TOO_NEW but shows the kInternal message. Only
// the recovery case uses a complete error of its own.
UserError store_error_to_user_error(const model::StorageError& error) noexcept {
    const auto code = storage_error_kind_code(error.kind());
    if (error.kind() == StorageErrorKind::StorageRecoveryRequired) {
        return user_errors::kRecoveryRequired;
    }
    return UserError{code, user_errors::kInternal.message};
}

}  // namespace zevadev::desktop_runtime
