#pragma once

// The cloud vault of a role-fenced workspace as an HTTP request column's new key needs it: the
// member's right to change keys, storing the key's header fields for one provider and origin,
// and removing a stored key again. The cloud client behind it checks the member's role, the
// device credential and the account token.
//
// Only tests implement it so far; its real producer is the cloud vault client of the cloud
// access work.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::desktop_cloud {

// Where vault calls go, as the change guard hands it over.
struct CloudVaultTarget {
    std::string workspace_id;
    std::string instance_id;
};

// One header of a key: its name and its secret value.
using CloudHttpHeader = std::pair<std::string, platform::SecretBytes>;

class CloudHttpVault {
public:
    virtual ~CloudHttpVault() = default;
    // The member's role and `capability` for changing keys: the target, or the refusal pair.
    virtual std::expected<CloudVaultTarget, desktop_runtime::CommandError> guard_cloud_vault_change(
        desktop_runtime::WorkspaceCapability capability) = 0;
    // Stores the headers under `key_name` for `provider_id`, bound to `origin`: the cloud
    // credential id, or the refusal pair. The values are only read.
    virtual std::expected<std::string, desktop_runtime::CommandError> add_cloud_http_key(
        const CloudVaultTarget& target, const std::string& provider_id, const std::string& key_name,
        const std::vector<CloudHttpHeader>& headers, const std::string& origin) = 0;
    virtual std::expected<void, desktop_runtime::CommandError> remove_cloud_credential(
        const CloudVaultTarget& target, const std::string& credential_id) = 0;
};

}  // namespace zevadev::desktop_cloud
