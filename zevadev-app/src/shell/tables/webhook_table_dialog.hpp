#pragma once

// "New table from a webhook": only a workspace that synchronises with the cloud can have a table
// fed by a webhook. In a local workspace the dialog says so under "Cloud workspace needed" and a
// submission is refused with the same sentence; no table is made.
//
// Element ids: "webhook-table-modal", "webhook-table-title", "webhook-table-modal-body",
// "webhook-needs-cloud", "webhook-table-name", "webhook-table-error", "webhook-table-submit",
// "webhook-table-close".

#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

class Shell;

inline constexpr const char* kWebhookNeedsCloud =
    "Sync this workspace to Cloud to add rows from a webhook.";

// Nothing without an open workspace.
void open_webhook_table_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window);

}  // namespace zevadev::app
