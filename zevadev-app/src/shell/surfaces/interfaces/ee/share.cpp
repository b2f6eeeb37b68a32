/*
 * Draws the panel where a user creates, copies, lists and revokes share links for one interface,
 * and runs the cloud requests behind it. Opening the panel or pressing a button leads to
 * `start_share_request`, which runs the operation through the executors and hands the answer to
 * `apply_share_answer` on the view. `render` then redraws from the stored links, error and created
 * URL. One request runs at a time, guarded by `busy`, and `generation` ties each answer to the
 * cloud client it was asked of. `set_share_link_cloud` has to supply a client before the panel can
 * open.
 */
#include "shell/surfaces/interfaces/ee/share.hpp"

#include <utility>

#include "shell/edit/confirm_dialog.hpp"
#include "shell/ui/shell_elements.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using desktop_cloud::ShareLinkAnswer;
using desktop_cloud::ShareLinkOperation;
using ui::Element;
using ui::px;

// A value that matches no choice falls back to the first label, so the button still has a caption.
std::string_view expiry_label(const std::optional<std::uint16_t>& days) {
    for (const auto& choice : kShareExpiryChoices)
        if (choice.days == days) return choice.label;
    return kShareExpiryChoices[0].label;
}

}  // namespace

// Gives the UTC calendar date of a millisecond timestamp, or an empty string when the year is out
// of range. Callers paste the result straight into a sentence, so an empty one leaves just the
// words before it.
std::string utc_date_text(std::int64_t utc_ms) {
    // Seconds by floor division, then days; the date library's years end at ±32767.
    const std::int64_t seconds = utc_ms / 1000 - ((utc_ms % 1000) < 0 ? 1 : 0);
    // Division truncates toward zero, so a negative remainder needs one more step down. For -1 ms,
    // seconds become 0 - 1 = -1 and days 0 - 1 = -1, the day before the epoch; without the
    // correction it would land on 1970-01-01.
    const std::int64_t days = seconds / 86'400 - ((seconds % 86'400) < 0 ? 1 : 0);
    constexpr std::int64_t kDayRange = 12'700'000;  // beyond year ±32767 either way
    // A coarse bound that keeps huge values away from the calendar conversion. It lets some years
    // past the limit through: day 12,000,000 falls around year 34825, which the exact year check
    // below turns away.
    if (days > kDayRange || days < -kDayRange) return {};
    const auto date = model::civil_from_days(days);
    if (date.year > 32767 || date.year < -32767) return {};
    return model::format_civil_date(date);
}

std::string share_link_row_text(const desktop_cloud::ShareLinkSummary& link) {
    std::string status;
    // Revocation is tested first, so a revoked link that also has an expiry date reads "Revoked".
    if (link.revoked_at_utc_ms)
        status = "Revoked";
    else if (!link.expires_at_utc_ms)
        status = "No expiry";
    else
        status = "Expires " + utc_date_text(*link.expires_at_utc_ms);
    return "Link created " + utc_date_text(link.created_at_utc_ms) + " \u00b7 " + status;
}

ShareLinks::ShareLinks(std::string id) : interface_id(std::move(id)) {}

// Switches the view to another client, or to none, and drops what belonged to the previous one. It
// does not notify, so the caller has to trigger any redraw. The chosen expiry and the interface id
// are kept.
void set_share_link_cloud(ShareLinks& view, std::shared_ptr<desktop_cloud::ShareLinkCloud> client,
                          const void* identity) {
    // Without a client the identity carries no meaning; clearing it makes repeated calls with no
    // client compare as unchanged.
    if (!client) identity = nullptr;
    // Clients are compared by identity and presence, not by pointer. A new client object with the
    // same identity is ignored, so the open panel and a request in flight survive.
    const bool changed = identity != view.cloud_identity ||
                         static_cast<bool>(client) != static_cast<bool>(view.client);
    if (!changed) return;
    view.cloud_identity = identity;
    view.client = std::move(client);
    // An answer already queued for the view carries the old number, and `apply_share_answer`
    // discards it.
    ++view.generation;
    view.task.reset();  // the request in flight is abandoned; its answer dies with it
    view.open = false;
    view.links.reset();
    view.busy = false;
    view.error_text.reset();
    view.created_link.reset();  // wipes the URL
    view.expiry_menu.reset();
}

void toggle_share_links(ShareLinks& view, const ui::WeakEntity<ShareLinks>& self,
                        ui::Executors& executors) {
    // With no client the panel stays closed, or closes if it was open.
    view.open = view.client != nullptr && !view.open;
    // The list is fetched only while none is stored. Reopening shows the stored one, and a first
    // fetch that failed is tried again on the next opening.
    if (view.open && !view.links)
        start_share_request(view, self, executors, {ShareLinkOperation::List{}});
}

void start_share_request(ShareLinks& view, const ui::WeakEntity<ShareLinks>& self,
                         ui::Executors& executors, ShareLinkOperation operation) {
    // A request made while another runs is dropped, not queued. Handlers can rely on this even if
    // their button was drawn before `busy` was set.
    if (!view.client || view.busy) return;
    view.busy = true;
    view.error_text.reset();
    // The work lambda owns copies of the client, id and operation, so it never touches the view.
    // The second lambda reaches the view through the weak handle and carries the generation from
    // the moment the request started.
    view.task = executors.spawn(
        [client = view.client, id = view.interface_id, operation = std::move(operation)] {
            // Shared, because the UI thread's queue copies its work; the last owner's release
            // wipes a created URL nobody applied.
            return std::make_shared<ShareLinkAnswer>(
                desktop_cloud::run_share_link_operation(*client, id, operation));
        },
        [self, generation = view.generation](std::shared_ptr<ShareLinkAnswer> answer) {
            (void)self.update([&](ShareLinks& v, ui::EntityContext& cx) {
                if (apply_share_answer(v, generation, std::move(*answer))) cx.notify();
            });
        });
}

// Stores an answer in the view and returns whether a redraw is needed. An answer from an older
// generation changes nothing, not even `busy`, which may by then belong to a newer request.
bool apply_share_answer(ShareLinks& view, std::uint64_t generation, ShareLinkAnswer answer) {
    if (generation != view.generation) return false;
    view.busy = false;
    if (view.task) {
        view.task->detach();  // it has finished: this is its continuation
        view.task.reset();
    }
    // A live link's URL is shown now or never, so it is taken even when what followed failed.
    if (answer.created) view.created_link = std::move(answer.created);
    // On failure the links already stored stay on screen. If a link was created before the
    // failure, the error and its URL are both shown.
    if (answer.failure) {
        view.error_text = std::move(answer.failure->message);
        return true;
    }
    // An answer without a list leaves the stored one in place.
    if (answer.links) view.links = std::move(answer.links);
    return true;
}

Element ShareLinks::render(ui::ViewContext<ShareLinks>& cx) {
    if (!open) return Element::div();
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto panel = Element::div()
                     .id("interface-share")
                     .flex_col()
                     .gap(px(8))
                     .p(px(12))
                     .w(px(380))
                     .rounded(px(8))
                     .border(1, theme.color("border"))
                     .bg(theme.color("surface"));

    auto expiry_button = button_labeled(theme, "interface-share-expiry",
                                        std::string(expiry_label(expiry)))
                             .disabled(busy);
    if (!busy)
        expiry_button.on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
            (void)self.update([&](ShareLinks& v, ui::EntityContext& c) {
                // A second click on the button closes the open menu.
                if (v.expiry_menu) {
                    v.expiry_menu.reset();
                    c.notify();
                    return;
                }
                std::vector<ui::MenuEntry> entries;
                for (const auto& choice : kShareExpiryChoices) {
                    ui::MenuEntry entry;
                    entry.id = "interface-share-expiry-" + std::string(choice.label);
                    entry.caption = std::string(choice.label);
                    entry.checked = v.expiry == choice.days;
                    // Picking an entry only records the choice; it is used at the next "Create
                    // link" click. The menu is cleared here as well as in the dismiss callback
                    // below.
                    entry.on_select = [self, days = choice.days](ui::Window&) {
                        (void)self.update([&](ShareLinks& s, ui::EntityContext& sc) {
                            s.expiry = days;
                            s.expiry_menu.reset();
                            sc.notify();
                        });
                    };
                    entries.push_back(std::move(entry));
                }
                auto menu = ui::make_entity<ui::ContextMenu>(
                    "dropdown-menu:interface-share-expiry", std::move(entries), [self] {
                        (void)self.update([](ShareLinks& s, ui::EntityContext& sc) {
                            s.expiry_menu.reset();
                            sc.notify();
                        });
                    });
                // Focus has to be taken before `menu` is moved into the view, since the handle is
                // read from it.
                ecx.window().focus(
                    menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
                v.expiry_menu = std::move(menu);
                c.notify();
            });
        });
    if (expiry_menu) expiry_button.overlay(Element::view(*expiry_menu));

    auto create = button_labeled(theme, "interface-share-create", "Create link").disabled(busy);
    if (busy) create.child(Element::icon("loader").size(px(14)).spin(800));
    create.on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
        auto& executors = ecx.window().app().executors();
        (void)self.update([&](ShareLinks& v, ui::EntityContext& c) {
            // The expiry is read at click time, not when the button was drawn.
            start_share_request(v, self, executors,
                                {ShareLinkOperation::Create{v.expiry}});
            // Redraws at once, so the disabled buttons and the spinner appear before the answer
            // arrives.
            c.notify();
        });
    });
    panel.child(Element::div()
                    .flex_row()
                    .items_center()
                    .gap(px(8))
                    .child(std::move(expiry_button))
                    .child(std::move(create)));

    if (error_text)
        panel.child(Element::text(*error_text)
                        .id("interface-share-error")
                        .text_color(theme.color("danger")));

    // The URL stays in the view until "Done", a change of cloud identity or a newer created link
    // replaces it.
    if (created_link) {
        panel.child(
            Element::div()
                .flex_col()
                .gap(px(6))
                .child(Element::text("Copy this link now. It will not be shown again."))
                .child(Element::text(std::string(created_link->url_text()))
                           .id("interface-share-url")
                           .monospace())
                .child(Element::div()
                           .flex_row()
                           .gap(px(8))
                           .child(button_labeled(theme, "interface-share-copy", "Copy")
                                      .on_click([self](const ui::ClickEvent&,
                                                       ui::EventContext& ecx) {
                                          auto v = self.upgrade();
                                          if (!v) return;
                                          // The URL is read from the view at click time, so the
                                          // handler holds no copy of it. If it has been cleared
                                          // meanwhile, the string is empty and the clipboard is
                                          // left alone.
                                          std::string url = v.read([](const ShareLinks& s) {
                                              return s.created_link
                                                         ? std::string(s.created_link->url_text())
                                                         : std::string();
                                          });
                                          if (!url.empty())
                                              ecx.window().app().platform().write_clipboard(url);
                                          // Wipes this temporary copy once the clipboard write has
                                          // been made.
                                          platform::wipe_string(url);
                                      }))
                           .child(button_labeled(theme, "interface-share-done", "Done")
                                      .on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                                          (void)self.update([](ShareLinks& v,
                                                               ui::EntityContext& c) {
                                              v.created_link.reset();
                                              c.notify();
                                          });
                                      }))));
    }

    // Unset `links` means no list has arrived yet, so neither the empty message nor any rows are
    // drawn.
    if (links && links->empty()) {
        panel.child(Element::text("No links for this interface yet")
                        .id("interface-share-empty")
                        .text_color(theme.color("muted_text")));
    } else if (links) {
        auto list = Element::div().flex_col();
        for (std::size_t i = 0; i < links->size(); ++i) {
            const auto& link = (*links)[i];
            auto row = Element::div()
                           .id("interface-share-link-" + std::to_string(i))
                           .flex_row()
                           .items_center()
                           .gap(px(8))
                           .py(px(6))
                           .child(Element::text(share_link_row_text(link)).grow());
            if (i > 0) row.border_t(1, theme.color("border"));
            // Revoked links keep their row but get no button.
            if (!link.revoked_at_utc_ms) {
                auto revoke = button_labeled(theme, "interface-share-revoke-" + std::to_string(i),
                                             "Revoke")
                                  .disabled(busy);
                // Captures the link's id, not its row index, because the list may be replaced
                // while the dialog is open.
                revoke.on_click([self, link_id = link.id](const ui::ClickEvent&,
                                                          ui::EventContext& ecx) {
                    ConfirmDialog dialog;
                    dialog.message = "Revoke this link?";
                    dialog.body = "Anyone with the link can no longer open the interface.";
                    dialog.confirm_label = "Revoke link";
                    dialog.destructive = true;
                    dialog.on_confirm = [self, link_id](ui::Window& w) {
                        auto& executors = w.app().executors();
                        (void)self.update([&](ShareLinks& v, ui::EntityContext& c) {
                            // Goes through the same `busy` guard: if another request is running
                            // when the user confirms, this one is not sent.
                            start_share_request(v, self, executors,
                                                {ShareLinkOperation::Revoke{link_id}});
                            c.notify();
                        });
                    };
                    (void)open_confirm_dialog(ecx.window(), std::move(dialog));
                });
                row.child(std::move(revoke));
            }
            list.child(std::move(row));
        }
        panel.child(std::move(list));
    }
    return panel;
}

}  // namespace zevadev::app
