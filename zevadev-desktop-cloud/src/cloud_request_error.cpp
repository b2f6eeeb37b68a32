/*
 * Turns a cloud request error into a short code and a sentence for the user, using the error's
 * enum value as an index into a fixed table. Aggregate errors are looked up by their reason in a
 * table of their own, the others by their kind. Code and sentence come from the same row, so they
 * always belong together.
 */
#include "zevadev/desktop_cloud/cloud_request_error.hpp"

#include <array>

namespace zevadev::desktop_cloud {

namespace {

// Both views point at string literals, so the texts handed out stay valid for the whole run of the
// program.
struct Texts {
    std::string_view code;
    std::string_view sentence;
};

// In the order of CloudRequestError::Kind; the Aggregate row is never read.
constexpr std::array<Texts, 15> kKindTexts = {{
    {"invalid_request", "Check the values and try again."},
    {"invalid_reply", "The server sent an answer this app could not read."},
    {"permission_denied", "You do not have permission to do that in this workspace."},
    {"not_found", "That item no longer exists."},
    {"request_rejected", "The server did not accept that change."},
    {"name_taken", "That name is already taken. Choose another name."},
    {"unknown_outcome", "The change may have been saved. Refresh to see the current state."},
    {"unavailable", "Could not reach the server. Try again."},
    {"rate_limited", "Too many requests right now. Wait a minute and try again."},
    {"invite_quota_exceeded",
     "This workspace has sent as many invitations as it can for now. Try again later, or revoke "
     "invitations nobody needs."},
    {"invitation_expired", "This invitation has expired. Ask for a new one."},
    {"invitation_revoked", "This invitation was revoked. Ask for a new one."},
    {"invitation_used", "This invitation has already been used."},
    {"", ""},
    {"client_update_required", "Update Zevadev to make this change."},
}};

// In the order of CloudRequestError::AggregateReason. The service words these codes apart:
// some with hyphens, some with underscores.
constexpr std::array<Texts, 8> kAggregateTexts = {{
    {"aggregate_formula_override",
     "Clear manually edited formula cells before calculating totals."},
    {"aggregate-scan-ceiling", "This table exceeds the aggregate scan limit."},
    {"aggregate-timeout", "This calculation took too long. Try a simpler calculation."},
    {"aggregate-overflow", "This calculation exceeds the supported numeric range."},
    {"invalid_request", "Check this block's fields and calculation."},
    {"not_found", "Table was deleted."},
    {"aggregate-json-path-overflow",
     "This JSON path expands too many values. Narrow the path or filter."},
    {"aggregate-unavailable", "This block could not be computed."},
}};

// Neither index is range-checked, so the enums and tables must change together. A row left out in
// the middle shifts the later ones, and the array still compiles, with empty texts at its end.
const Texts& texts_of(const CloudRequestError& error) noexcept {
    if (error.kind == CloudRequestError::Kind::Aggregate)
        return kAggregateTexts[static_cast<std::size_t>(error.reason)];
    // Index 3 gives "not_found". The blank row at 13 holds Aggregate's place, which keeps
    // "client_update_required" at 14.
    return kKindTexts[static_cast<std::size_t>(error.kind)];
}

}  // namespace

// Not unique across the tables: "invalid_request" and "not_found" occur in both, with different
// sentences.
std::string_view cloud_error_code(const CloudRequestError& error) noexcept {
    return texts_of(error).code;
}

std::string_view cloud_error_message(const CloudRequestError& error) noexcept {
    return texts_of(error).sentence;
}

}  // namespace zevadev::desktop_cloud
