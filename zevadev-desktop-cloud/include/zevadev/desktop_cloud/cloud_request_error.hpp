#pragma once

// The refusal of a request to the cloud service's administration endpoints (share links,
// dashboard aggregates, members and invitations). The user sees its sentence; the code goes
// with it where a failure pair is kept.

#include <cstdint>
#include <string_view>

namespace zevadev::desktop_cloud {

struct CloudRequestError {
    enum class Kind : std::uint8_t {
        InvalidRequest,
        InvalidReply,
        PermissionDenied,
        NotFound,
        RequestRejected,
        NameTaken,
        UnknownOutcome,
        Unavailable,
        RateLimited,
        InviteQuotaExceeded,
        InvitationExpired,
        InvitationRevoked,
        InvitationUsed,
        Aggregate,
        ClientUpdateRequired,
    };
    // Why a dashboard aggregate was refused; read only for Kind::Aggregate.
    enum class AggregateReason : std::uint8_t {
        FormulaOverride,
        ScanCeiling,
        Timeout,
        Overflow,
        InvalidRequest,
        NotFound,
        JsonPathOverflow,
        Unavailable,
    };
    Kind kind = Kind::Unavailable;
    AggregateReason reason = AggregateReason::Unavailable;

    static constexpr CloudRequestError aggregate(AggregateReason why) noexcept {
        return {Kind::Aggregate, why};
    }
    friend bool operator==(const CloudRequestError&, const CloudRequestError&) = default;
};

// Lower-case codes ("not_found", "aggregate-timeout", ...); static texts.
std::string_view cloud_error_code(const CloudRequestError& error) noexcept;
// One English sentence; static text.
std::string_view cloud_error_message(const CloudRequestError& error) noexcept;

}  // namespace zevadev::desktop_cloud
