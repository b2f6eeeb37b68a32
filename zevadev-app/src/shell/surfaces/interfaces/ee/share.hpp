#pragma once

// The share-links panel of one dashboard: lists the interface's links, creates one with a chosen
// lifetime and shows its URL exactly once, revokes links. It works only while the dashboard's
// workspace has a cloud context: the dashboard hands the panel a client for that context
// (`set_share_link_cloud`), and each request runs through it on the background executor.
//
// States: closed ⇄ open (toggle_share_links; never open without a client). Not loaded →
// listing (busy) → loaded, or not loaded with the error (the next opening lists again).
// At most one request runs (`busy`); requests while busy or without a client are dropped.
//
// Two guards keep a stale answer out: the task handle (dropped on a context change, which
// cancels the wait) and `generation`, captured at the start and compared before applying. An
// answer nobody applies is destroyed with its task, which wipes a created URL in it; a created
// URL is also wiped on "Done", on replacement and on a context change. The URL is never logged.
//
// Element ids: "interface-share" (the panel), "interface-share-expiry" with its menu
// "dropdown-menu:interface-share-expiry", "interface-share-create", "interface-share-error",
// "interface-share-url", "interface-share-copy", "interface-share-done",
// "interface-share-link-<position>", "interface-share-revoke-<position>", "interface-share-empty".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_cloud/share_links.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class ContextMenu;
}

namespace zevadev::app {

struct ShareExpiryChoice {
    std::string_view label;
    std::optional<std::uint16_t> days;
};
inline constexpr ShareExpiryChoice kShareExpiryChoices[] = {
    {"No expiry", std::nullopt}, {"7 days", 7}, {"30 days", 30}, {"90 days", 90}};

class ShareLinks {
public:
    explicit ShareLinks(std::string interface_id);
    ui::Element render(ui::ViewContext<ShareLinks>& cx);

    std::string interface_id;
    const void* cloud_identity = nullptr;  // the context the client was made for; compared only
    std::shared_ptr<desktop_cloud::ShareLinkCloud> client;
    std::uint64_t generation = 0;
    std::optional<ui::Task> task;
    bool open = false;
    bool busy = false;
    std::optional<std::vector<desktop_cloud::ShareLinkSummary>> links;  // absent: not loaded
    std::optional<std::string> error_text;
    std::optional<desktop_cloud::CreatedShareLink> created_link;
    std::optional<std::uint16_t> expiry;  // for the next create
    std::optional<ui::Entity<ui::ContextMenu>> expiry_menu;
};

// Follows the dashboard's cloud context: a new or different context (by identity), or none,
// gives the panel the new client and forgets everything of the old one (closed, links not
// loaded, the running request abandoned, a shown URL wiped). The same context changes nothing.
void set_share_link_cloud(ShareLinks& view, std::shared_ptr<desktop_cloud::ShareLinkCloud> client,
                          const void* identity);
// Opens or closes the panel; opening a panel whose links are not loaded lists them.
void toggle_share_links(ShareLinks& view, const ui::WeakEntity<ShareLinks>& self,
                        ui::Executors& executors);
// Starts one request unless one runs or there is no client.
void start_share_request(ShareLinks& view, const ui::WeakEntity<ShareLinks>& self,
                         ui::Executors& executors, desktop_cloud::ShareLinkOperation operation);
// Applies an answer started under `generation`; false (and untouched) when it is stale. A
// created link is shown even when the listing after it failed; the list then stays as it was.
bool apply_share_answer(ShareLinks& view, std::uint64_t generation,
                        desktop_cloud::ShareLinkAnswer answer);

// "Link created 2026-01-02 · Expires 2026-02-01", "… · No expiry", "… · Revoked".
std::string share_link_row_text(const desktop_cloud::ShareLinkSummary& link);
// The UTC date of a timestamp ("%Y-%m-%d"), floor-divided into seconds; empty outside the
// years -32767 to 32767.
std::string utc_date_text(std::int64_t utc_ms);

}  // namespace zevadev::app
