#pragma once

// Share links of a cloud workspace's dashboards: read-only links the cloud serves, optionally
// expiring. `ShareLinkCloud` is the cloud's side of them for one open workspace; its real
// producer is the cloud administration client (subsystem 68), tests use a fake.
// `run_share_link_operation` runs one operation of the dashboard's share panel against it on a
// background thread: the change (create or revoke), then the listing.
//
// A created link's URL is a secret shown once: it lives only in `SecretBytes`, wiped wherever it
// is dropped, and is never logged.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/desktop_cloud/cloud_request_error.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::desktop_cloud {

struct ShareLinkSummary {
    std::string id;
    std::string interface_id;
    std::string published_revision;
    std::int64_t created_at_utc_ms = 0;
    std::optional<std::int64_t> expires_at_utc_ms;
    std::optional<std::int64_t> revoked_at_utc_ms;
    friend bool operator==(const ShareLinkSummary&, const ShareLinkSummary&) = default;
};

// A link as the cloud created it; move-only because of its URL.
struct CreatedShareLink {
    std::optional<std::int64_t> expires_at_utc_ms;
    std::string id;
    platform::SecretBytes url;

    std::string_view url_text() const noexcept { return platform::as_text(url.view()); }
};

// A refusal of the account checks: a code for the logs and a sentence for the user.
struct ShareRefusal {
    std::string code;
    std::string message;
    friend bool operator==(const ShareRefusal&, const ShareRefusal&) = default;
};

class ShareLinkCloud {
public:
    virtual ~ShareLinkCloud() = default;
    // The account's standing for this workspace, checked before the requests and again after the
    // replies: nothing when the workspace is open under the same signed-in identity, else why not.
    virtual std::optional<ShareRefusal> check_access() = 0;
    virtual std::expected<CreatedShareLink, CloudRequestError> create_share_link(
        std::string_view interface_id, std::optional<std::uint16_t> expiry_days) = 0;
    virtual std::expected<void, CloudRequestError> revoke_share_link(std::string_view link_id) = 0;
    virtual std::expected<std::vector<ShareLinkSummary>, CloudRequestError> list_share_links(
        std::string_view interface_id) = 0;
};

struct ShareLinkOperation {
    struct List {};
    struct Create {
        std::optional<std::uint16_t> expiry_days;  // none, 7, 30 or 90
    };
    struct Revoke {
        std::string link_id;
    };
    std::variant<List, Create, Revoke> v;
};

// One operation's answer. `links` is the listing after the operation, absent when the operation
// or the listing failed; `created` is the link a Create made. A Create that the cloud performed
// keeps its link even when the listing after it fails: the link is live and its URL can be shown
// only now. `failure` is the sentence of whatever failed.
struct ShareLinkAnswer {
    std::optional<std::vector<ShareLinkSummary>> links;
    std::optional<CreatedShareLink> created;
    std::optional<ShareRefusal> failure;

    bool ok() const noexcept { return !failure.has_value(); }
};

// The sentence of a refused operation whose workspace is no longer open.
inline constexpr std::string_view kShareWorkspaceClosed = "This workspace is no longer open.";

// Runs `operation` for `interface_id`: the access check, the change, the listing and the access
// check again. A revoke of a malformed link id (empty, over 64 characters, or other than ASCII
// letters, digits, "-" and "_") is refused before any request; a refused change lists nothing;
// a changed identity after the replies refuses the whole answer and wipes a created link.
ShareLinkAnswer run_share_link_operation(ShareLinkCloud& cloud, std::string_view interface_id,
                                         const ShareLinkOperation& operation);

}  // namespace zevadev::desktop_cloud
