#pragma once

// The cloud service's answer about one table's auto-run, as the table screen reads it in a cloud
// workspace. The client that asks "/v1/tables/{id}/auto-run" comes with the cloud jobs
// subsystem; until then nothing is installed and tests install a fake.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/desktop_cloud/cloud_request_error.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"

namespace zevadev::desktop_cloud {

struct CloudTableAutoRun {
    std::optional<std::string> view_id;  // none without an auto-run setting
    std::vector<std::string> field_ids;
    std::uint32_t max_rows_per_batch = 0, max_credits_per_batch = 0;
    std::uint32_t max_rows_per_day = 0, max_credits_per_day = 0;
    std::int64_t expires_at_utc_ms = 0;
    std::string state = "disabled";     // a stored auto-run state text
    std::optional<std::string> reason;  // with "refused" only
};

// A refusal of the session checks (sign-in, identity, device credentials) or of the service.
using CloudTableAutoRunError = std::variant<desktop_runtime::UserError, CloudRequestError>;

class CloudTableAutoRunReader {
public:
    virtual ~CloudTableAutoRunReader() = default;
    // Checks the session against the workspace's claim, asks the service with the account's
    // token, checks the session again (a changed identity drops the answer) and wipes its copy of
    // the token.
    virtual std::expected<CloudTableAutoRun, CloudTableAutoRunError> get_table_auto_run(
        std::string_view table_id) = 0;
};

// The process's reader; none until a cloud client is installed.
void install_cloud_table_auto_run_reader(std::shared_ptr<CloudTableAutoRunReader> reader);
std::shared_ptr<CloudTableAutoRunReader> installed_cloud_table_auto_run_reader();

}  // namespace zevadev::desktop_cloud
