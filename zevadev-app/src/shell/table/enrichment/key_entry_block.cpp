/*
 * Opens and draws the inline form that adds an API key in the enrichment sidebar. begin_key_entry
 * rebuilds the inputs of one provider inside the sidebar's KeyEntryState and clears what the last
 * entry left there; key_entry_block then draws that state. Enter and the Save button lead to
 * submit_key_entry, Escape and Cancel to close_key_entry. The name and key inputs live on between
 * openings and just have their text reset, while the part inputs are made anew. The entry's saving
 * flag decides whether the inputs and buttons react.
 */
#include "shell/table/enrichment/key_entry_block.hpp"

#include <utility>

#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
namespace kit = connector_kit;

// The sidebar is held weakly, so the callback does not keep it alive. The app is held as a plain
// pointer and must outlive both the subscription and any task posted from it.
ui::Subscription subscribe_key_input(ui::WeakEntity<EnrichmentSidebar> sidebar,
                                     const ui::Entity<ui::TextInput>& input, ui::App& app) {
    return input.subscribe<ui::TextInputEvent>(
        [sidebar = std::move(sidebar), app = &app](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Enter) return;
            // Not inside the input's own update: the save reads every input of the entry.
            app->executors().foreground().post([sidebar, app] {
                // The notify after the submit has the block redrawn from whatever state the submit
                // left.
                update_enrichment_sidebar(sidebar, [&](EnrichmentSidebar& s, ui::EntityContext& c) {
                    submit_key_entry(s, sidebar, *app);
                    c.notify();
                });
            });
        });
}

// Works on the sidebar's own entry, so opening it for another provider drops what was typed
// before. The provider id, the fields and the reset inputs have to change together, since a save
// reads them as one entry.
void begin_key_entry(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                     const std::string& provider_id, bool first_key, ui::Window* window,
                     ui::App& app) {
    KeyEntryState& entry = sidebar.key_entry;
    std::vector<KeyEntryField> parts;
    if (const kit::CatalogProvider* provider = kit::provider_catalog().find_provider(provider_id)) {
        for (const auto& part : provider->connection_fields) {
            using Kind = kit::CatalogConnectionField::Kind;
            ui::TextInput::Options options;
            // Part names must differ within a provider for the ids to stay distinct: prefix "key"
            // and part "region" give "key-part-region".
            options.id = entry.id_prefix + "-part-" + part.name;
            // The block draws no separate label for a part, so the placeholder is the hint the
            // user gets. Label "Endpoint" with help "your server" reads "Endpoint, your server"
            // for a url part and "your server" for the other kinds.
            options.placeholder =
                part.kind == Kind::url ? part.label + ", " + part.help : part.help;
            options.masked = part.kind == Kind::secret;
            KeyEntryField field{part.name, part.kind == Kind::secret,
                                ui::make_entity<ui::TextInput>(options)};
            // Has to come before the push_back below, which moves the field and its input handle
            // away. The sidebar keeps the subscription.
            sidebar.subscriptions.push_back(subscribe_key_input(self, field.input, app));
            parts.push_back(std::move(field));
        }
    }
    // Replaces the whole list, even with an empty one, so no input of the provider opened before
    // stays behind.
    entry.fields = std::move(parts);
    entry.provider = provider_id;
    // A message left in place would show again on re-opening the same provider, because
    // key_entry_error_line compares nothing but the provider id.
    entry.error.reset();
    entry.name_input.update([&](ui::TextInput& t, ui::EntityContext& c) {
        t.set_text(first_key ? "Default" : "", true, c);
    });
    // Emptied so that a key typed for one provider cannot be saved under the next.
    entry.key_input.update([](ui::TextInput& t, ui::EntityContext& c) { t.set_text({}, true, c); });
    if (window) {
        // A first key already has its name filled in, so the focus goes to the first input still
        // empty: the first part, or the key when there are no parts. This runs after entry.fields
        // was replaced, so the handle belongs to the new inputs.
        const ui::Entity<ui::TextInput>& target = !first_key ? entry.name_input
                                                  : !entry.fields.empty()
                                                      ? entry.fields.front().input
                                                      : entry.key_input;
        window->focus(target.read([](const ui::TextInput& t) { return t.focus_handle(); }));
    }
}

// The handlers capture the weak sidebar handle and never `entry`, since they run after this call
// has returned and must find the state as it is by then.
Element key_entry_block(const KeyEntryState& entry, ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    ui::App* app = &cx.app();
    const std::string& prefix = entry.id_prefix;
    const bool busy = entry.saving;
    auto box =
        Element::div()
            .id(prefix + "-entry")
            .flex_col()
            .gap(px(8))
            .p(px(12))
            .border(1, theme.color("border"))
            .rounded(px(8))
            .on_key_down([self](const ui::KeyDownEvent& e, ui::EventContext& ecx) {
                if (e.keystroke.key != "escape") return;
                update_enrichment_sidebar(self, [](EnrichmentSidebar& s, ui::EntityContext& c) {
                    close_key_entry(s, c);
                });
                // Without this the same Escape would travel on to the elements around the block
                // and could close more than the key entry.
                ecx.stop_propagation();
            })
            .child(Element::text("Add an API key").font_weight(500).text_size(px(14)));
    // The name input carries "{prefix}-name" itself; the others are wrapped.
    box.child(Element::div().w_full().disabled(busy).child(Element::view(entry.name_input)));
    for (const auto& part : entry.fields)
        box.child(Element::div().w_full().disabled(busy).child(Element::view(part.input)));
    box.child(Element::div()
                  .id(prefix + "-value")
                  .w_full()
                  .disabled(busy)
                  .child(Element::view(entry.key_input)));
    // With no provider set there is nothing to match a message against, so no line is drawn.
    if (entry.provider)
        if (auto line = key_entry_error_line(entry, *entry.provider, cx))
            box.child(std::move(*line));

    auto save =
        Element::div()
            .id(prefix + "-save")
            .flex_row()
            .items_center()
            .gap(px(6))
            .px_(px(12))
            .py(px(6))
            .rounded(px(6))
            .border(1, theme.color("border"))
            .cursor(ui::CursorStyle::Pointer)
            .disabled(busy)
            .child(busy ? Element::icon("loader").id(prefix + "-save-busy").size(px(14)).spin(800)
                        : Element::icon("check").size(px(14)))
            .child(Element::text("Save"));
    // A busy block gets no click handler at all, besides being disabled, so a second click cannot
    // start another save while one runs.
    if (!busy)
        save.on_click(sidebar_click(self, [self, app](EnrichmentSidebar& s, ui::EntityContext& c) {
            // A click does not come from an input's own update, so the submit runs at once instead
            // of being posted as for Enter.
            submit_key_entry(s, self, *app);
            c.notify();
        }));
    auto cancel = button_labeled(theme, prefix + "-cancel", "Cancel");
    cancel.disabled(busy);
    if (!busy)
        cancel.on_click(sidebar_click(
            self, [](EnrichmentSidebar& s, ui::EntityContext& c) { close_key_entry(s, c); }));
    box.child(Element::div()
                  .flex_row()
                  .gap(px(8))
                  .justify(ui::Justify::End)
                  .child(std::move(cancel))
                  .child(std::move(save)));
    return box;
}

// The error pairs a provider id with its message, so a message for provider "a" stays hidden when
// the line is asked for "b".
std::optional<Element> key_entry_error_line(const KeyEntryState& entry,
                                            const std::string& provider_id,
                                            ui::ViewContext<EnrichmentSidebar>& cx) {
    if (!entry.error || entry.error->first != provider_id) return std::nullopt;
    const ui::Theme& theme = cx.app().theme();
    return Element::div()
        .id(entry.id_prefix + "-error")
        .flex_row()
        .items_center()
        .gap(px(6))
        .text_size(px(12))
        .text_color(theme.color("danger"))
        .child(Element::icon("circle-alert").size(px(14)))
        .child(Element::text(entry.error->second));
}

}  // namespace zevadev::app
