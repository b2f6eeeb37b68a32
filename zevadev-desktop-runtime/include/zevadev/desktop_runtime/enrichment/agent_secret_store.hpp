#pragma once

// The agent providers' secrets (among them the secret header values of their MCP servers) in the
// operating system's credential store, one entry per account name under the application's
// service. Each call makes its own entry and releases it; nothing is cached and no lock is held,
// so any thread may call. Credential-store errors never leave these calls: they are reduced to
// the results below and dropped.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zevadev::desktop_runtime::enrichment {

// The secret text, owned by the caller and wiped when released.
struct SecretFound {
    std::string secret;
    explicit SecretFound(std::string text) : secret(std::move(text)) {}
    SecretFound(SecretFound&&) noexcept = default;
    SecretFound& operator=(SecretFound&& other) noexcept;
    SecretFound(const SecretFound&) = delete;
    SecretFound& operator=(const SecretFound&) = delete;
    ~SecretFound();
};
// The credential store has no entry for the account.
struct SecretMissing {};
// Any other failure, a missing credential store included.
struct SecretReadFailed {};
using SecretLookup = std::variant<SecretFound, SecretMissing, SecretReadFailed>;

SecretLookup read_agent_secret(std::string_view account);
// True when the secret was NOT stored. `secret` is only borrowed.
bool store_agent_secret(std::string_view account, std::string_view secret);
// True when the removal failed; false when the entry was removed or did not exist.
bool remove_agent_secret(std::string_view account);

// The object the agent providers share; it holds no state.
class AgentSecretStore {
public:
    SecretLookup read_agent_secret(std::string_view account) const {
        return enrichment::read_agent_secret(account);
    }
    bool store_agent_secret(std::string_view account, std::string_view secret) const {
        return enrichment::store_agent_secret(account, secret);
    }
    bool remove_agent_secret(std::string_view account) const {
        return enrichment::remove_agent_secret(account);
    }
};

}  // namespace zevadev::desktop_runtime::enrichment
