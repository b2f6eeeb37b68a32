/*
 * Draws the settings body of the method form in the enrichment sidebar and subscribes the sidebar
 * to that form's inputs. Each render reads the form afresh and ends in one of three bodies: a
 * notice for an unavailable method, a connect card while a required key is missing, or the full
 * set of credential, inputs, Advanced and run condition. Header and footer surround whichever was
 * chosen. Click handlers run long after the render, so they hold a weak handle to the sidebar and
 * look the form up again in its `form` variant, which may hold another kind of form by then.
 */
#include "shell/table/enrichment/method_form/method_body.hpp"

#include <utility>

#include "shell/table/enrichment/column_save.hpp"
#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/input_options.hpp"
#include "shell/table/enrichment/key_entry_block.hpp"
#include "shell/table/enrichment/method_form/input_rows.hpp"
#include "shell/table/enrichment/method_form/mentions.hpp"
#include "shell/table/enrichment/method_form/method_form.hpp"
#include "shell/table/enrichment/provider_logos.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
namespace kit = connector_kit;

std::string method_form_title(const MethodForm& form) {
    // The text is copied out of the input because `trimmed` below is only a view and needs a
    // string that outlives the read.
    const std::string typed =
        form.label_input.read([](const ui::TextInput& t) { return t.text(); });
    const std::string_view trimmed = model::trim_white_space(typed);
    // A label of spaces alone trims to nothing and falls through to the suggestion, while "  Phone
    // " gives "Phone".
    if (!trimmed.empty()) return std::string(trimmed);
    if (!form.suggested_label.empty()) return form.suggested_label;
    return "Enrichment";
}

std::string method_primary_label(bool editing, bool saving) {
    if (saving) return editing ? "Saving…" : "Creating…";
    return editing ? "Save changes" : "Create column";
}

void watch_method_form_inputs(EnrichmentSidebar& sidebar,
                              const ui::WeakEntity<EnrichmentSidebar>& self) {
    // The check covers only which kind of form the variant holds. The pointer inside is
    // dereferenced as it is, so a form must already be in place when this runs.
    auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
    if (!slot) return;
    MethodForm& form = **slot;
    auto watch = [&](const ui::Entity<ui::TextInput>& input) {
        redraw_on_change(sidebar, self, input);
    };
    // These four inputs are made with the form itself, so they exist whatever the method is.
    for (const auto* input :
         {&form.label_input, &form.output_path_input, &form.first_n_input, &form.condition_input})
        watch(*input);
    // `text_inputs` is filled by fill_method_inputs, so watching has to come after the form is
    // built; an input added to the map later is not covered by this pass.
    for (const auto& [name, input] : form.text_inputs) {
        // A prompt follows its own typing (chips, mentions) and redraws from there.
        if (input_row_kind(form, name) == InputRowKind::Prompt)
            watch_prompt_input(sidebar, self, name, input, form.field_choices);
        else
            watch(input);
    }
    if (form.schema_text) watch(*form.schema_text);
    watch_schema_rows(form, self);
}

namespace {

// A provider the catalog does not list gives false, so connect_card offers it key entry instead of
// the OAuth text.
bool provider_needs_oauth(const std::string& provider_id) {
    const kit::CatalogProvider* p = kit::provider_catalog().find_provider(provider_id);
    return p && p->auth_mode == 1;
}

// Stands in for the inputs while method_body finds no saved key for a provider that needs one. It
// shows the OAuth text alone, the open key entry, or a Connect button that opens the entry.
Element connect_card(EnrichmentSidebar& sidebar, const MethodForm& form,
                     ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    const bool oauth = provider_needs_oauth(form.provider_id);
    auto card =
        Element::div()
            .id("enrichment-connect")
            .flex_col()
            .gap(px(8))
            .p(px(12))
            .rounded(px(8))
            .border(1, theme.color("border"))
            .child(Element::text(oauth ? "Connect required" : "Connect").font_weight(600))
            .child(Element::text(oauth ? "This provider uses OAuth. Connect it from Integrations, "
                                         "then add the column."
                                       : "Paste an API key to use this enrichment on the table. It "
                                         "stays encrypted on this device.")
                       .text_size(px(13))
                       .text_color(theme.color("muted_text")));
    // An OAuth provider has no key to paste here, so the card ends with the text and gets neither
    // button nor entry block.
    if (oauth) return card;
    // The sidebar has a single key entry, tagged with its provider; the comparison keeps an entry
    // opened for another provider out of this card.
    if (sidebar.key_entry.provider == form.provider_id) {
        card.child(key_entry_block(sidebar.key_entry, cx));
    } else {
        auto connect = button_labeled(theme, "enrichment-key-add-" + form.provider_id, "Connect");
        connect.on_click([self = cx.weak(), provider = form.provider_id, app = &cx.app()](
                             const ui::ClickEvent&, ui::EventContext& ecx) {
            update_enrichment_sidebar(self, [&](EnrichmentSidebar& s, ui::EntityContext& c) {
                // The card appears only without saved keys, hence the fixed true where
                // credential_row passes whether `saved_keys` is empty.
                begin_key_entry(s, self, provider, true, &ecx.window(), *app);
                c.notify();
            });
        });
        card.child(std::move(connect));
    }
    return card;
}

// The key in use: the explicit choice, else the first of the ordered keys (a default first).
std::optional<std::string> current_credential(const MethodForm& form) {
    // The chosen id is returned without checking that it is still among the saved keys;
    // credential_row copes with one that is not.
    if (form.credential.kind == CredentialChoice::Kind::SavedKey) return form.credential.key_id;
    // Any other kind of choice takes the first ordered key. With keys A and B, B being the
    // default, the order is B, A and the result is B.
    const auto choices = provider_credential_choices(false, form.saved_keys);
    if (choices.empty()) return std::nullopt;
    return choices.front().key_id;
}

Element credential_row(const EnrichmentSidebar& sidebar, const MethodForm& form,
                       ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    const std::optional<std::string> chosen = current_credential(form);
    // Stays on the trigger when the chosen id matches none of the saved keys.
    std::string shown = "Select key";
    std::vector<SidebarMenuItem> items;
    for (const auto& option : provider_credential_choices(false, form.saved_keys)) {
        // Only the managed entry lacks an id, and passing false above leaves it out, so the
        // dereference always finds a value. The id is copied because the menu action outlives this
        // loop.
        const std::string id = *option.key_id;
        if (chosen == id) shown = option.label;
        SidebarMenuItem item = menu_item(
            id, option.label, chosen == id, [id](EnrichmentSidebar& s, ui::EntityContext&) {
                if (auto* m = std::get_if<std::unique_ptr<MethodForm>>(&s.form)) {
                    (*m)->credential = {CredentialChoice::Kind::SavedKey, id};
                    refresh_input_options(s);  // loads for the old key lapse
                }
            });
        item.icon = "key-round";
        items.push_back(std::move(item));
    }
    // The empty action is deliberate: opening the key entry needs the window, which only
    // `window_action` receives.
    SidebarMenuItem add = menu_item("add", "Add key…", false, {});
    add.icon = "plus";
    add.window_action = [self = cx.weak(), provider = form.provider_id,
                         none = form.saved_keys.empty(),
                         app = &cx.app()](EnrichmentSidebar& s, ui::EntityContext&, ui::Window& w) {
        begin_key_entry(s, self, provider, none, &w, *app);
    };
    items.push_back(std::move(add));
    auto trigger = dropdown_trigger(theme, std::move(shown));
    return labelled_row("enrichment-key", "API key",
                        sidebar_dropdown(sidebar, std::move(trigger), "enrichment-credential",
                                         std::move(items), cx),
                        theme);
}

// The heading is always drawn and toggles `advanced_open`; the two inputs below it are drawn only
// while that is set. Their entities belong to the form, so typed text survives closing the
// section.
Element advanced_section(MethodForm& form, ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto section = Element::div().flex_col().gap(px(8));
    section.child(
        Element::div()
            .id("enrichment-advanced")
            .flex_row()
            .items_center()
            .gap(px(6))
            .cursor(ui::CursorStyle::Pointer)
            .child(
                Element::icon(form.advanced_open ? "chevron-down" : "chevron-right").size(px(14)))
            .child(Element::text("Advanced").font_weight(500))
            .on_click(sidebar_click(cx.weak(), [](EnrichmentSidebar& s, ui::EntityContext& c) {
                if (auto* m = std::get_if<std::unique_ptr<MethodForm>>(&s.form)) {
                    (*m)->advanced_open = !(*m)->advanced_open;
                    c.notify();
                }
            })));
    if (!form.advanced_open) return section;
    section.child(labelled_row("enrichment-advanced-output-path", "Output path",
                               Element::view(form.output_path_input), theme));
    section.child(labelled_row("enrichment-advanced-first-n", "First N",
                               Element::view(form.first_n_input), theme));
    return section;
}

}  // namespace

Element method_body(EnrichmentSidebar& sidebar, MethodForm& form,
                    ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    // Providers that take no key are never gated, even with nothing saved.
    const bool gated = !form.has_saved_keys && !takes_no_key(form.provider_id);
    auto content = Element::div().flex_col().gap(px(16)).p(px(12));
    // Availability is tested before the gate, so nobody is asked for a key for a method that
    // cannot be used.
    if (!form.method_available)
        content.child(Element::text("This method is not available for enrichment columns.")
                          .id("enrichment-method-unavailable")
                          .text_color(theme.color("muted_text")));
    else if (gated) {
        content.child(connect_card(sidebar, form, cx));
        if (auto line = key_entry_error_line(sidebar.key_entry, form.provider_id, cx))
            content.child(std::move(*line));
    } else {
        // The picker is left out when there is nothing to show in it: the provider takes no key,
        // or there is neither an explicit choice nor a saved key.
        if (!takes_no_key(form.provider_id) && current_credential(form))
            content.child(credential_row(sidebar, form, cx));
        auto inputs = Element::div().id("enrichment-inputs").flex_col().gap(px(12));
        // A listed input may yield no row, and is then skipped without leaving a gap.
        for (const auto& name : listed_method_inputs(form))
            if (auto row = render_method_input_row(sidebar, form, name, cx))
                inputs.child(std::move(*row));
        content.child(std::move(inputs));
        content.child(advanced_section(form, cx));
        if (auto note = step_note_line(sidebar, theme)) content.child(std::move(*note));
        content.child(condition_section(
            form.condition_enabled, form.condition_input, form.condition,
            [](EnrichmentSidebar& s, bool on) {
                // Only the flag changes here; the formula stays in `condition_input`, so switching
                // the condition off and on again keeps it.
                if (auto* m = std::get_if<std::unique_ptr<MethodForm>>(&s.form))
                    (*m)->condition_enabled = on;
            },
            cx));
        // Another key is added from the credential picker's "Add key…".
        if (sidebar.key_entry.provider == form.provider_id)
            content.child(key_entry_block(sidebar.key_entry, cx));
    }
    // Sits outside the branches above, so a failed save is reported whichever body is drawn.
    if (sidebar.save_error)
        content.child(Element::text(*sidebar.save_error)
                          .id("enrichment-error")
                          .text_color(theme.color("danger")));
    // Limited to the case where the inputs are on screen, since otherwise the notice or the
    // connect card already tells what is missing.
    if (form.method_available && !gated)
        if (auto note = method_blocked_note(form))
            content.child(Element::text(std::move(*note))
                              .id("enrichment-blocked")
                              .text_size(px(14))
                              .text_color(theme.color("danger")));

    // An existing column opened without a pick has no suggested label, so `title`, which then
    // holds the column's own label, is used. If both are empty the header gets no capability at
    // all.
    std::string capability = form.suggested_label.empty() ? form.title : form.suggested_label;
    return Element::div()
        .flex_col()
        .size_full()
        .child(sidebar_header(
            provider_icon_element(form.icon_key.empty() ? form.provider_id : form.icon_key, theme),
            RailTitle{method_form_title(form), form.label_input, "enrichment-label"},
            capability.empty() ? std::nullopt : std::optional<std::string>(capability), cx))
        .child(sidebar_body(std::move(content)))
        .child(sidebar_footer(
            method_primary_label(sidebar.field_id.has_value(), sidebar.saving),
            can_create_method_column(form), sidebar.saving,
            [self = cx.weak(), app = &cx.app()](EnrichmentSidebar& s, ui::EntityContext& c) {
                // The notify after the call redraws the sidebar, so the footer picks up what
                // starting the save changed.
                start_column_save(s, self, *app);
                c.notify();
            },
            cx));
}

}  // namespace zevadev::app
