/*
 * Makes three independent decisions from the arguments alone, with no shared state: whether a
 * billing snapshot is consistent, which credential source is the default, and whether a job may
 * run with its row count.
 */
#include "zevadev/connector_kit/integration/paid_call_checks.hpp"

#include <algorithm>
#include <limits>

namespace zevadev::connector_kit {

namespace {

// The empty id needs its own test, because all_of is true for an empty range.
bool is_billing_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

std::expected<void, model::StorageError> validate_billing_snapshot(const BillingSnapshot& q) {
    const auto& outcomes = q.billable_outcomes;
    const std::uint64_t hundredths =
        std::uint64_t{q.credits_per_unit.hundredths} * std::uint64_t{q.maximum_units};
    // Rounds up to whole credits: 150 hundredths times 3 units is 450, (450 + 99) / 100 is 5, and
    // maximum_credits must then be exactly 5.
    const std::uint64_t ceiling = (hundredths + 99) / 100;
    const bool ok = q.schema_version == 1 && q.revision != 0 && is_billing_id(q.provider_id) &&
                    is_billing_id(q.method_id) && q.credits_per_unit.hundredths != 0 &&
                    q.maximum_units != 0 && !outcomes.empty() && outcomes.size() <= 2 &&
                    (outcomes.size() == 1 || outcomes[0] != outcomes[1]) &&
                    ceiling <= std::numeric_limits<std::uint32_t>::max() &&
                    ceiling == q.maximum_credits;
    if (!ok) return std::unexpected(model::StorageError::invalid_value("provider billing policy"));
    return {};
}

storage::CredentialChoice default_credential_choice(
    std::string_view provider_id, bool has_own_key,
    const std::optional<std::vector<std::string>>& managed_provider_ids) {
    if (has_own_key) return storage::CredentialChoice::own_key;
    // A missing list and a list without this provider end alike, in unstated.
    if (managed_provider_ids &&
        std::find(managed_provider_ids->begin(), managed_provider_ids->end(), provider_id) !=
            managed_provider_ids->end()) {
        return storage::CredentialChoice::managed;
    }
    return storage::CredentialChoice::unstated;
}

RowApproval row_approval_decision(const std::optional<RolePermissionBundle>& bundle,
                                  std::uint32_t row_count, std::uint8_t job_kind) {
    if (!bundle) return RowApproval::allowed;
    // The deny is tested before the row count, so a denied list import is never offered for
    // approval.
    if (job_kind == kListImportJobKind) {
        auto entry = bundle->tool_classes.find(ToolClass::list_import);
        if (entry != bundle->tool_classes.end() && entry->second == ToolDecision::deny) {
            return RowApproval::not_allowed;
        }
    }
    // The limit itself still passes: with 500, a job of 500 rows is allowed and one of 501 needs
    // approval.
    if (row_count > bundle->max_rows_without_approval) return RowApproval::approval_required;
    return RowApproval::allowed;
}

}  // namespace zevadev::connector_kit
