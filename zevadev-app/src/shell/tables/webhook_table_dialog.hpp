#pragma once

// "New table from a webhook": the user names a table, which is made with its webhook source
// (see webhook_creation.hpp), and the source's URL is shown exactly once with a button that
// copies it. When the table was made but its source was not, the dialog offers "Create webhook"
// again for that table. A local workspace gets the "Cloud workspace needed" notice (a confirm
// anyway is answered with the same sentence and makes nothing); a workspace still opening says so.
//
// Phases of `WebhookStatus`: Naming -> (busy) -> Naming with an error (no table made) | Created
// (the URL) | AlreadyExists | Failed (a message; "Create webhook" retries -> busy -> any of the
// three). Closing the dialog never stops a body: the table is still made and shown in the list.
//
// Element ids: "webhook-table-modal", "webhook-table-title", "webhook-table-modal-body",
// "webhook-needs-cloud", "webhook-table-name", "webhook-table-error", "webhook-table-submit",
// "webhook-url-hint", "webhook-url", "webhook-url-copy", "webhook-exists", "webhook-error",
// "webhook-retry", "webhook-table-close".

#include <functional>
#include <memory>

#include "shell/table/store_access.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

class Shell;
class WebhookSourceClient;

inline constexpr const char* kWebhookNeedsCloud =
    "Sync this workspace to Cloud to add rows from a webhook.";

// Where the dialog takes the workspace's access and the webhook source client from; by default
// the shell's access and no client (none is made until the cloud client exists).
struct WebhookDialogServices {
    std::function<WorkspaceStoreAccess(const Shell&)> access;
    std::function<std::shared_ptr<WebhookSourceClient>(const Shell&)> client;
};

// Nothing without an open workspace.
void open_webhook_table_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                               WebhookDialogServices services = {});

// The URL's text element: monospace, smaller, in the secondary colour.
ui::Element url_text_element(std::string id, std::string url, const ui::Theme& theme);

}  // namespace zevadev::app
