/*
 * Reads, writes and deletes agent secrets in the keyring entry for an account, and wipes the
 * secret text when a SecretFound is destroyed or overwritten. Each call opens its own entry.
 */
#include "zevadev/desktop_runtime/enrichment/agent_secret_store.hpp"

#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/database_key.hpp"

namespace zevadev::desktop_runtime::enrichment {

SecretFound::~SecretFound() { platform::wipe_string(secret); }

SecretFound& SecretFound::operator=(SecretFound&& other) noexcept {
    if (this != &other) {
        platform::wipe_string(secret);
        secret = std::move(other.secret);
    }
    return *this;
}

SecretLookup read_agent_secret(std::string_view account) {
    auto entry = storage::keyring_entry(account);
    if (!entry) return SecretReadFailed{};
    auto read = entry->read();
    if (!read) return SecretReadFailed{};
    // The outer result tells whether the read worked, the inner one whether an entry exists, so a
    // failure is not taken for a missing secret.
    if (!*read) return SecretMissing{};
    return SecretFound(std::string(platform::as_text((*read)->view())));
}

// Returns true on failure, as remove_agent_secret does.
bool store_agent_secret(std::string_view account, std::string_view secret) {
    auto entry = storage::keyring_entry(account);
    if (!entry) return true;
    return !entry->write(platform::as_bytes(secret));
}

bool remove_agent_secret(std::string_view account) {
    // A missing credential store is never a no-entry answer, so making the entry fails only with
    // failures other than "no entry".
    auto entry = storage::keyring_entry(account);
    if (!entry) return true;
    return !entry->remove();
}

}  // namespace zevadev::desktop_runtime::enrichment
