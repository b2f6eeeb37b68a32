/*
 * Keeps credentials in memory under a pair of service and account. One mutex guards the entries
 * and the injected failure, which read, write and remove check before they touch an entry.
 */
#include "zevadev/platform/credential_store.hpp"

namespace zevadev::platform {

std::string_view credential_error_kind_text(CredentialErrorKind kind) noexcept {
    switch (kind) {
        case CredentialErrorKind::Unavailable: return "credential store unavailable";
        case CredentialErrorKind::Locked: return "credential store locked";
        case CredentialErrorKind::Failed: return "credential store failed";
    }
    // Reached only for a value outside the enumerators.
    return "credential store failed";
}

std::expected<std::optional<SecretBytes>, CredentialError> MemoryCredentialStore::read(
    std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    auto it = entries_.find({std::string(service), std::string(account)});
    // A missing entry is a success with an empty optional; the error side is kept for failures of
    // the store.
    if (it == entries_.end()) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(it->second.clone());
}

std::expected<void, CredentialError> MemoryCredentialStore::write(std::string_view service,
                                                                  std::string_view account,
                                                                  ByteView secret) {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    // Creates the entry or replaces the secret already held for the pair.
    entries_[{std::string(service), std::string(account)}] = SecretBytes(secret);
    return {};
}

std::expected<bool, CredentialError> MemoryCredentialStore::remove(std::string_view service,
                                                                   std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    // Removing a pair that is not there gives false, not an error.
    return entries_.erase({std::string(service), std::string(account)}) == 1;
}

// The failure is copied out on each call and not used up, so it stays in force until this is
// called with an empty optional. Entries are kept meanwhile.
void MemoryCredentialStore::set_failure(std::optional<CredentialError> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

std::size_t MemoryCredentialStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace zevadev::platform
