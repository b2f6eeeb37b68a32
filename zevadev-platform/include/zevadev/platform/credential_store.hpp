#pragma once

// The operating system's credential store, reached through one small interface: read, write and
// delete a secret by service and account name. Implementations: the Secret Service over D-Bus
// (libsecret) and an in-memory store for tests.
//
// This interface is final: callers may code against every declaration here.
//
// "No item" is a certain answer of a reachable, unlocked store; an unreachable or locked store is
// always an error, so a caller never creates a new secret because the store could not be asked.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zevadev/platform/bytes.hpp"

namespace zevadev::platform {

// The application identifier; the service name of every entry the program makes.
inline constexpr std::string_view kCredentialService = "app.zevadev.desktop";

// Attribute names under which the Secret Service entries are stored, so that
// `secret-tool lookup service app.zevadev.desktop account <name>` finds them.
inline constexpr std::string_view kSecretServiceAttribute = "service";
inline constexpr std::string_view kSecretAccountAttribute = "account";

enum class CredentialErrorKind {
    Unavailable,  // no credential store answers (no session bus, no Secret Service)
    Locked,       // the store or the entry is locked and could not be unlocked
    Failed,       // the store answered with an error of its own
};

struct CredentialError {
    CredentialErrorKind kind = CredentialErrorKind::Failed;
    std::string message;  // readable, never the secret
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret stored under (service, account); nullopt only when the store answered that there
    // is no such entry.
    virtual std::expected<std::optional<SecretBytes>, CredentialError> read(
        std::string_view service, std::string_view account) = 0;
    // Stores or replaces the secret (text, usually UTF-8) under (service, account).
    virtual std::expected<void, CredentialError> write(std::string_view service,
                                                       std::string_view account,
                                                       ByteView secret) = 0;
    // Deletes the entry; true when one was deleted, false when there was none.
    virtual std::expected<bool, CredentialError> remove(std::string_view service,
                                                        std::string_view account) = 0;
};

// The Secret Service on the session bus. Connects on first use; every call reports Unavailable
// while no service answers.
std::unique_ptr<CredentialStore> make_secret_service_store();

// A store in memory, for tests. `set_failure` makes every later call fail with the given error
// until cleared with nullopt.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<SecretBytes>, CredentialError> read(
        std::string_view service, std::string_view account) override;
    std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                               ByteView secret) override;
    std::expected<bool, CredentialError> remove(std::string_view service,
                                                std::string_view account) override;

    void set_failure(std::optional<CredentialError> failure);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, SecretBytes> entries_;
    std::optional<CredentialError> failure_;
};

// A short English text for an error kind ("credential store unavailable", ...).
std::string_view credential_error_kind_text(CredentialErrorKind kind) noexcept;

}  // namespace zevadev::platform
