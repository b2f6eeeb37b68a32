#pragma once

// Three pure decisions taken before a paid run, list import or cloud job starts: whether a
// billing quote from the cloud is well formed, which kind of credential a call uses when the
// caller did not say, and whether a job of a given size needs an approval under the acting
// role's permissions.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/connector_kit/integration/agent_tools.hpp"
#include "zevadev/model/credit_price.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"

namespace zevadev::connector_kit {

enum class BillingUnit : std::uint8_t { row, unique_row, page, query };
enum class BillableOutcome : std::uint8_t { success, no_result };

struct BillingSnapshot {
    std::uint32_t schema_version = 0;
    std::uint32_t revision = 0;
    std::string provider_id;
    std::string method_id;
    model::CreditPrice credits_per_unit;
    BillingUnit billing_unit = BillingUnit::row;
    std::vector<BillableOutcome> billable_outcomes;
    std::uint32_t maximum_units = 0;
    std::uint32_t maximum_credits = 0;  // whole credits
};

// Schema 1, a revision, lower-case ids of 1..64, a price and a unit ceiling, one or two
// distinct outcomes, and a credit ceiling equal to price × units rounded up to whole credits.
// InvalidValue "provider billing policy" for any failing rule.
std::expected<void, model::StorageError> validate_billing_snapshot(const BillingSnapshot& quote);

// An own key wins; else the product's credits when they serve the provider; else unstated.
storage::CredentialChoice default_credential_choice(
    std::string_view provider_id, bool has_own_key,
    const std::optional<std::vector<std::string>>& managed_provider_ids);

enum class RowApproval : std::uint8_t { allowed = 0, approval_required = 1, not_allowed = 2 };
inline constexpr std::uint8_t kListImportJobKind = 2;

// Nothing is imposed without a bundle. A list import whose role denies list_import is not
// allowed, whatever its size; otherwise more rows than the bundle's limit need an approval.
RowApproval row_approval_decision(const std::optional<RolePermissionBundle>& bundle,
                                  std::uint32_t row_count, std::uint8_t job_kind);

}  // namespace zevadev::connector_kit
