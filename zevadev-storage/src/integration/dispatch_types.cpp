/*
 * Reads the paid call key out of a dispatch purpose and the settlement out of its outcome.
 */
#include "zevadev/storage/integration/dispatch_types.hpp"

namespace zevadev::storage {

std::optional<std::string> derive_paid_call_key(const DispatchPurpose& purpose) {
    if (const auto* row = std::get_if<EnrichmentRowPurpose>(&purpose)) {
        if (!row->parts) return std::nullopt;
        return paid_call_key_text(*row->parts);
    }
    if (const auto* page = std::get_if<ImportPagePurpose>(&purpose)) return page->paid_call_key;
    // std::get throws for any other alternative, so a new purpose needs its own branch above.
    return paid_call_key_text(std::get<AgentActionPurpose>(purpose).parts);
}

// The pointer refers into the outcome and is valid only while that lives; a StorageError gives
// null.
const Settlement* outcome_settlement(const DispatchOutcome& outcome) noexcept {
    return std::visit(
        [](const auto& v) -> const Settlement* {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, model::StorageError>) {
                return nullptr;
            } else {
                return &v.settlement;
            }
        },
        outcome);
}

}  // namespace zevadev::storage
