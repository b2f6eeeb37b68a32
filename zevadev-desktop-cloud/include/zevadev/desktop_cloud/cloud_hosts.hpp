#pragma once

// The cloud service is reached only on its own two hosts (the API host and the sync host): a
// configured base address anywhere else would hand the account's tokens to someone else.

#include <string>
#include <string_view>
#include <vector>

namespace zevadev::desktop_cloud {

// Whether a cloud base URL is an https address, without user or password, whose domain is one
// of `hosts` (compared in their ASCII form; empty entries match nothing).
bool cloud_host_accepted(std::string_view base_url, const std::vector<std::string>& hosts);

}  // namespace zevadev::desktop_cloud
