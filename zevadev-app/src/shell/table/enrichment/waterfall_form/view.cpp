/*
 * Draws the waterfall form in the sidebar and turns clicks, menu choices and drags into edits of
 * it. Each render validates the form once and uses that result for the messages beside the inputs,
 * the line above the footer and the state of the buttons. Handlers run after the render, so they
 * capture indices, ids and pairs by value and look the form up again in the sidebar. An edit then
 * notifies the sidebar so that the form is drawn anew. Saving is handed on with a mode, and a
 * forced re-run goes through a confirmation first.
 */
#include "shell/table/enrichment/waterfall_form/view.hpp"

#include <string>
#include <utility>

#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/key_entry_block.hpp"
#include "shell/table/enrichment/managed_prices.hpp"
#include "shell/table/enrichment/provider_logos.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_form/save.hpp"
#include "shell/table/enrichment/waterfall_form/steps.hpp"
#include "shell/table/enrichment/waterfall_form/validation.hpp"
#include "shell/table/tool_modal.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

namespace {

using Kind = WaterfallIssue::Kind;

// The payload of a step row's drag: the row's index when the form was drawn.
struct DraggedStep {
    std::size_t index = 0;
};

// The card under the pointer while a step is dragged.
class StepGhost {
public:
    // The ghost owns its title, so it can be drawn without reaching back to the step it was
    // dragged from.
    explicit StepGhost(std::string title) : title_(std::move(title)) {}
    Element render(ui::ViewContext<StepGhost>& cx) {
        const ui::Theme& theme = cx.app().theme();
        return Element::div()
            .px_(ui::rems(0.5))
            .py(ui::rems(0.25))
            .rounded(ui::rems(0.375))
            .border(1, theme.color("border"))
            .bg(theme.color("background"))
            .shadow({ui::Shadow{ui::rgb(0, 0, 0, 0.16f), {0, 8}, 8, -3},
                     ui::Shadow{ui::rgb(0, 0, 0, 0.12f), {0, 3}, 3, -2}})
            .child(Element::text(title_)
                       .id("waterfall-step-ghost")
                       .text_size(ui::rems(0.875))
                       .font_weight(400)
                       .text_color(theme.color("text")));
    }

private:
    std::string title_;
};

// Runs `edit` on the sidebar's waterfall form; nothing in another mode.
SidebarAction on_form(std::function<void(WaterfallForm&)> edit) {
    // The form is looked up when the action runs, not when it is made, because the sidebar may
    // have changed mode since the menu was drawn. In that case neither the edit nor the
    // notification happens. Otherwise the sidebar is notified even if the edit left the form as it
    // was.
    return [edit = std::move(edit)](EnrichmentSidebar& s, ui::EntityContext& cx) {
        auto* slot = std::get_if<std::unique_ptr<WaterfallForm>>(&s.form);
        if (!slot) return;
        edit(**slot);
        cx.notify();
    };
}

// The step's key trigger ("waterfall-step-key-{i}") and its menu: the provider's saved keys
// ("-own-{id}", the chosen one checked, each marked "Your key" by "-own-{id}-mark"), the managed
// key when the method is priced, and "Add key…" ("-add"), which opens the key entry under this
// step.
Element key_menu(const EnrichmentSidebar& sidebar, const WaterfallFormStep& step, std::size_t i,
                 ui::ViewContext<EnrichmentSidebar>& cx) {
    // The "Add key…" action keeps this pointer after the render has ended, so the app has to
    // outlive the menu.
    ui::App* app = &cx.app();
    auto self = cx.weak();
    const std::string trigger = "waterfall-step-key-" + std::to_string(i);
    std::vector<SidebarMenuItem> items;
    for (const auto& key : step.row.saved_keys) {
        SidebarMenuItem item;
        item.word = "own-" + key.id;
        item.label = key.name;
        // The badge is built later with the theme passed in, so the closure holds its own copy of
        // the id instead of referring to the loop's key.
        item.mark = [id = trigger + "-own-" + key.id](const ui::Theme& theme) {
            auto marker = Element::div()
                              .flex_row()
                              .items_center()
                              .gap(px(4))
                              .child(Element::icon("key-round").size(px(12)))
                              .child(Element::text("Your key"));
            return badge_pill(id + "-mark", std::move(marker), theme);
        };
        // Compared as a whole choice, kind and id together, so a step on the managed key shows
        // none of its saved keys as chosen.
        item.checked = step.row.credential == CredentialChoice{CredentialChoice::Kind::SavedKey, key.id};
        item.action = on_form([i, id = key.id](WaterfallForm& f) {
            // The range check covers a step list that has become shorter since the menu was drawn;
            // the choice is then dropped.
            if (i < f.steps.size()) f.steps[i].row.credential = {CredentialChoice::Kind::SavedKey, id};
        });
        items.push_back(std::move(item));
    }
    // Comes after the saved keys and before "Add key…", and is left out when no managed item is
    // returned for this step.
    if (auto managed = managed_key_menu_item(step, i)) items.push_back(std::move(*managed));
    SidebarMenuItem add;
    add.word = "add";
    add.label = "Add key\u2026";
    add.icon = "plus";
    add.action = [self, app, provider = step.row.provider_id,
                  first_key = step.row.saved_keys.empty()](EnrichmentSidebar& s, ui::EntityContext& c) {
        // waterfall_body draws the key entry only where the sidebar's entry and this field name
        // the same provider, so the form has to record the provider here.
        if (auto* f = std::get_if<std::unique_ptr<WaterfallForm>>(&s.form))
            (*f)->key_entry_provider = provider;
        begin_key_entry(s, self, provider, first_key, nullptr, *app);
        c.notify();
    };
    items.push_back(std::move(add));
    // The trigger's icon, label and tooltip come from one place, so they agree on which key the
    // step uses.
    const StepKeyLook look = step_key_look(step);
    auto label = Element::div()
                     .flex_row()
                     .items_center()
                     .gap(px(4))
                     .cursor(ui::CursorStyle::Pointer)
                     .tooltip(look.tooltip)
                     .child(Element::icon(look.icon).size(px(12)))
                     .child(Element::text(look.label).text_size(px(12)));
    return sidebar_dropdown(sidebar, std::move(label), trigger, std::move(items), cx,
                            {.min_width = 220});
}

// The try label and the step's row: drag handle, logo, provider and method, key, step menu.
Element step_entry(const EnrichmentSidebar& sidebar, const WaterfallFormStep& step, std::size_t i,
                   std::size_t count, ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const std::string n = std::to_string(i);
    // Step actions; each entry's id is "waterfall-step-{word}-{i}".
    std::vector<SidebarMenuItem> actions;
    // Each menu entry becomes a delta for move_waterfall_step: -1 up, +1 down and 0 to remove. The
    // index and delta are copied into the action, and the index is checked again against the live
    // steps when it runs.
    auto action = [&](const char* word, const char* label, int delta) {
        SidebarMenuItem item = menu_item(word, label, false, on_form([i, delta](WaterfallForm& f) {
                                             move_waterfall_step(f, i, delta);
                                         }));
        item.id = "waterfall-step-" + std::string(word) + "-" + n;
        actions.push_back(std::move(item));
    };
    // Only moves that have somewhere to go are offered. Of 3 steps, the first gets down and
    // remove, the middle one all three, and the last up and remove.
    if (i > 0) action("up", "Move up", -1);
    if (i + 1 < count) action("down", "Move down", +1);
    action("remove", "Remove", 0);
    // The same id serves the button and its dropdown trigger, and includes the index so that each
    // row's menu is told apart.
    const std::string more = "waterfall-step-more-" + n;
    auto more_button = icon_button(theme, more, "ellipsis", "Step actions");
    auto row = Element::div()
                   .id("waterfall-step-" + n)
                   .on_drag<DraggedStep>([i, title = step.row.title] {
                       return std::pair<DraggedStep, ui::AnyView>{
                           DraggedStep{i}, ui::make_entity<StepGhost>(title)};
                   })
                   .on_drop<DraggedStep>(
                       [self, i](const DraggedStep& dragged, ui::Point, ui::EventContext&) {
                           // The inner edit refers to the dragged payload and the row index by
                           // reference, so it must run before this handler returns. Both indices
                           // date from the drawing of the rows; drop_waterfall_step ignores them
                           // if either is now out of range or if they are equal.
                           update_enrichment_sidebar(self, on_form([&](WaterfallForm& f) {
                               drop_waterfall_step(f, dragged.index, i);
                           }));
                       })
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .p(px(8))
                   .rounded(px(6))
                   .border(1, theme.color("border"))
                   .child(Element::icon("grip-vertical").size(px(14)).cursor(ui::CursorStyle::Grab))
                   .child(provider_icon_element(step.row.icon_key, theme))
                   .child(Element::div()
                              .id("waterfall-step-label-" + n)
                              .flex_col()
                              .grow()
                              .min_w(px(0))
                              .child(Element::text(step.row.provider_label)
                                         .id("waterfall-step-provider-" + n)
                                         .truncate()
                                         .text_size(px(13))
                                         .text_color(theme.color("muted_text")))
                              .child(Element::text(step_method_text(step.row))
                                         .id("waterfall-step-method-" + n)
                                         .truncate()
                                         .text_size(px(12))
                                         .text_color(theme.color("muted_text"))))
                   .child(key_menu(sidebar, step, i, cx))
                   .child(sidebar_dropdown(sidebar, std::move(more_button), more,
                                           std::move(actions), cx, {.min_width = 0}));
    // The try label sits outside the row element that carries the drag and drop handlers. It
    // depends only on the position, so after a reorder whichever step comes first reads "First
    // try".
    return Element::div()
        .flex_col()
        .gap(px(4))
        .child(Element::text(i == 0 ? "First try" : "Then try")
                   .id("waterfall-step-try-" + n)
                   .text_size(px(12))
                   .text_color(theme.color("muted_text")))
        .child(std::move(row));
}

// The valid-only label of the capability's pack, none when the pack offers no such switch.
std::optional<std::string> valid_only_label(const WaterfallForm& form) {
    auto pack = connectors::waterfall_pack(form.capability);
    // The switch needs both the pack's strict entry and a label for it; with either one absent the
    // form shows no checkbox.
    if (!pack || !(*pack)->strict || !(*pack)->strict_label) return std::nullopt;
    return std::string(*(*pack)->strict_label);
}

// The pack's name of the capability ("Email Finder"), none without a pack.
std::optional<std::string> capability_label(const WaterfallForm& form) {
    auto pack = storage::provider_pack_for_capability(form.capability);
    if (!pack) return std::nullopt;
    return (*pack)->label;
}

}  // namespace

// The fields are filled in the order icon, label, tooltip. Each key kind returns its own look, and
// the case without a key falls through to the warning at the end.
StepKeyLook step_key_look(const WaterfallFormStep& step) {
    const WaterfallStepRow& row = step.row;
    switch (row.credential.kind) {
        case CredentialChoice::Kind::Managed: {
            // The label appears on the trigger and again inside the tooltip, so it is computed
            // once.
            std::string label = managed_key_label(step);
            return {"coins", label,
                    row.provider_label + " key: Zevadev credits, " + label + " per row"};
        }
        case CredentialChoice::Kind::SavedKey: {
            std::string label = "Your key";
            // A chosen key that is no longer among the saved ones keeps the general label "Your
            // key" instead of showing its id.
            for (const auto& k : row.saved_keys)
                if (k.id == row.credential.key_id) label = k.name;
            return {"key-round", label, row.provider_label + " key: your key " + label};
        }
        // DefaultKey means that no key was chosen. Validation uses the same test, so a step
        // showing "No key" also has a StepKey issue that blocks saving.
        case CredentialChoice::Kind::DefaultKey: break;
    }
    return {"circle-alert", "No key", "Add your " + row.provider_label + " key to run this step"};
}

std::string step_method_text(const WaterfallStepRow& row) {
    // The provider is already shown on the line above, so its name is cut from the method line.
    // For a provider label "P", the title "P · Find email" becomes "Find email", while a title
    // without that exact prefix is returned whole.
    const std::string prefix = row.provider_label + " \u00b7 ";
    if (row.title.starts_with(prefix)) return row.title.substr(prefix.size());
    return row.title;
}

Element waterfall_body(EnrichmentSidebar& sidebar, WaterfallForm& form,
                       ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // Computed before anything is drawn and used down to the footer, so the messages and the
    // buttons of one render cannot disagree.
    const WaterfallValidation validation = validate_waterfall_form(form);

    auto content = Element::div().flex_col().gap(px(12)).p(px(12));
    auto steps = Element::div().id("waterfall-steps").flex_col().gap(px(8)).child(
        Element::text("Providers").id("waterfall-steps-title").font_weight(500));
    bool entry_drawn = false;  // under the first step of the provider only
    for (std::size_t i = 0; i < form.steps.size(); ++i) {
        steps.child(step_entry(sidebar, form.steps[i], i, form.steps.size(), cx));
        const std::string& provider = form.steps[i].row.provider_id;
        // Two steps may use different methods of the same provider, yet there is a single key
        // entry, so the flag stops a second copy from being drawn. Both provider fields must
        // match: an entry that the form did not record is not shown here.
        if (!entry_drawn && sidebar.key_entry.provider == provider &&
            form.key_entry_provider == provider) {
            entry_drawn = true;
            steps.child(key_entry_block(sidebar.key_entry, cx));
            if (auto error = key_entry_error_line(sidebar.key_entry, provider, cx))
                steps.child(std::move(*error));
        }
    }
    auto step_buttons = Element::div().flex_row().gap(px(8));
    // add_waterfall_step has no limit of its own, so the button disappears once 8 steps are in
    // use. It is also left out when there is no candidate to offer.
    if (!form.recommended_steps.empty() && form.steps.size() < kMaxWaterfallSteps) {
        // Every candidate, in offer order; each entry's id is "waterfall-add-{provider}-{method}".
        std::vector<SidebarMenuItem> offered;
        for (const auto& candidate : form.recommended_steps) {
            // Copied because the action outlives this loop. It names the candidate by its pair and
            // not by its position, so it still finds the right one after the candidate list has
            // shifted.
            const std::string provider = candidate.row.provider_id, method = candidate.row.method_id;
            SidebarMenuItem item = menu_item(provider + "-" + method, candidate.row.title, false,
                                             on_form([provider, method](WaterfallForm& f) {
                                                 add_waterfall_step(f, provider, method);
                                             }));
            item.id = "waterfall-add-" + provider + "-" + method;
            offered.push_back(std::move(item));
        }
        auto add =
            small_icon_text_button(theme, "waterfall-add-step", "plus", "Add another provider");
        step_buttons.child(sidebar_dropdown(sidebar, std::move(add), "waterfall-add-step",
                                            std::move(offered), cx,
                                            {.min_width = 240, .max_height = 320}));
    }
    step_buttons.child(
        small_icon_text_button(theme, "waterfall-reset", "rotate-ccw", "Reset to recommended")
            .on_click(sidebar_click(self, on_form([](WaterfallForm& f) {
                                        // The pack's members are read at the click, so the reset
                                        // follows the capability the form has at that moment.
                                        reset_waterfall_steps(f, waterfall_pack_members(f));
                                    }))));
    steps.child(std::move(step_buttons));
    content.child(std::move(steps));

    auto inputs = Element::div().id("waterfall-inputs").flex_col().gap(px(4)).child(
        Element::text("Input data").id("waterfall-inputs-title").font_weight(500));
    for (std::size_t i = 0; i < form.pack_inputs.size(); ++i) {
        const std::string n = std::to_string(i);
        // The mapping may be shorter than the pack's inputs; an input past its end is shown as
        // unmapped.
        const std::optional<std::string> current =
            i < form.input_mapping.size() ? form.input_mapping[i] : std::nullopt;
        std::string bound = "Select field\u2026";  // also for a field no longer in the table
        // Each field of the table, and "Not mapped"; the list grows to reach this input.
        auto bind = [i](std::optional<std::string> field_id) {
            return on_form([i, field_id = std::move(field_id)](WaterfallForm& f) {
                // Growing the list leaves the inputs in between unmapped. With one entry and a
                // choice for input 2, the list grows to 3, entry 1 stays empty and entry 2 gets
                // the field.
                if (f.input_mapping.size() <= i) f.input_mapping.resize(i + 1);
                f.input_mapping[i] = field_id;
            });
        };
        std::vector<SidebarMenuItem> items;
        items.push_back(menu_item("none", "Not mapped", !current, bind(std::nullopt)));
        for (const auto& c : form.input_choices) {
            // An unmapped input equals no field id, so the placeholder stays and only "Not mapped"
            // is checked. A mapped field missing from the choices also keeps the placeholder, but
            // then nothing is checked.
            if (current == c.id) bound = c.label;
            items.push_back(menu_item(c.id, c.label, current == c.id, bind(c.id)));
        }
        const std::string& label = form.pack_inputs[i].second;
        const std::string trigger = "waterfall-source-" + n;
        auto line = Element::div()
                        .id("waterfall-input-" + n)
                        .flex_row()
                        .gap(px(8))
                        .child(Element::text(label).id("waterfall-input-" + n + "-label").grow())
                        .child(sidebar_dropdown(sidebar,
                                                Element::text(bound)
                                                    .text_color(theme.color("muted_text"))
                                                    .tooltip(label + ": " + bound),
                                                trigger, std::move(items), cx, {.min_width = 160}));
        inputs.child(std::move(line));
        // An unmapped input gets this line only if some step requires it; otherwise it may stay
        // empty without blocking the save.
        if (auto issue = waterfall_issue_message(validation, Kind::Input, i))
            inputs.child(Element::text(*issue)
                             .id("waterfall-input-" + n + "-blocked")
                             .text_size(px(12))
                             .text_color(theme.color("danger")));
    }
    content.child(std::move(inputs));
    if (auto label = valid_only_label(form))
        content.child(tool_checkbox("waterfall-valid-only", *label, form.valid_only)
                          .on_click(sidebar_click(self, on_form([](WaterfallForm& f) {
                              // Flips the form's current value rather than the one drawn, so two
                              // clicks before a redraw cancel out.
                              f.valid_only = !f.valid_only;
                          }))));
    // A new waterfall takes no run condition; an existing one keeps or changes its own.
    if (form.field_id)
        content.child(condition_section(
            form.condition_enabled, form.condition, form.condition_preview,
            [](EnrichmentSidebar& s, bool on) {
                // This handler also receives the new state, which on_form has no place for, so it
                // makes the same check for the form's mode itself.
                if (auto* f = std::get_if<std::unique_ptr<WaterfallForm>>(&s.form))
                    (*f)->condition_enabled = on;
            },
            cx));
    // A failed save keeps the form open, and its message is drawn here at the end of the content,
    // apart from the validation messages.
    if (sidebar.save_error)
        content.child(Element::text(*sidebar.save_error)
                          .id("enrichment-error")
                          .text_color(theme.color("danger")));

    // A form opened on an existing result column carries that column's id; without one it creates
    // a waterfall.
    const bool editing = form.field_id.has_value();
    std::string label = editing ? (sidebar.saving ? "Saving…" : "Save")
                                : (sidebar.saving ? "Creating…" : "Create waterfall");
    // A running save blocks the extra buttons just as an issue does, so a second save cannot be
    // started from them.
    const bool can_save = validation.issues.empty() && !sidebar.saving;
    ui::Window* window = &cx.window();
    // Builds the click action for one save mode. The window is held as a plain pointer beyond this
    // render, so it must still exist when the button is clicked.
    auto submit = [self, window](WaterfallSaveMode mode) {
        return [self, window, mode](EnrichmentSidebar& s, ui::EntityContext& c) {
            submit_waterfall_form(s, self, mode, *window);
            c.notify();
        };
    };
    const std::string typed = form.name.read([](const ui::TextInput& t) { return t.text(); });
    // Validity and the running save are passed separately, and this button saves without running
    // in both the new and the editing form.
    auto footer = sidebar_footer(std::move(label), validation.issues.empty(), sidebar.saving,
                                 submit(WaterfallSaveMode::SaveOnly), cx);
    if (editing) {
        // An existing waterfall also saves and runs, or saves and forces every row again.
        auto run = button_labeled(theme, "waterfall-save-run", "Save & run");
        run.disabled(!can_save);
        // The click handler is attached only when saving is possible, so the disabled button has
        // nothing to trigger.
        if (can_save) run.on_click(sidebar_click(self, submit(WaterfallSaveMode::SaveAndRun)));
        SidebarMenuItem force;
        force.word = "save-force-run";
        force.id = "waterfall-save-force-run";
        force.label = "Save & force re-run all rows";
        // Uses the window action because the confirmation needs a window to open in. Choosing this
        // entry saves nothing by itself; the save starts from the confirmation.
        force.window_action = [self](EnrichmentSidebar&, ui::EntityContext&, ui::Window& w) {
            confirm_waterfall_force_rerun(self, w);
        };
        auto more = icon_button(theme, "waterfall-more", "ellipsis", "More save options");
        more.disabled(!can_save);
        footer.child(std::move(run));
        // Only a form that can be saved gets the dropdown. Otherwise the same button is added bare
        // and disabled, with no menu behind it.
        if (can_save) {
            std::vector<SidebarMenuItem> items;
            items.push_back(std::move(force));
            footer.child(sidebar_dropdown(sidebar, std::move(more), "waterfall-more",
                                          std::move(items), cx));
        } else {
            footer.child(std::move(more));
        }
    }
    // Serves as the subtitle and, while the name field is empty, also as the title. A pack label
    // "Email Finder" gives "Email Finder waterfall", and the same words are used when no pack is
    // found.
    const std::string kind = capability_label(form).value_or("Email Finder") + " waterfall";
    auto tree = Element::div()
                    .flex_col()
                    .size_full()
                    .child(sidebar_header(provider_icon_element("zevadev", theme),
                                          RailTitle{typed.empty() ? kind : typed, form.name,
                                                    "waterfall-label"},
                                          kind, cx))
                    .child(sidebar_body(std::move(content)));
    // The first thing keeping the form from being saved, just above its buttons.
    if (!validation.issues.empty())
        tree.child(Element::text(validation.issues.front().message)
                       .id("waterfall-blocked")
                       .px_(px(12))
                       .py(px(6))
                       .text_size(px(12))
                       .text_color(theme.color("danger")));
    // Added last, outside the body that holds the content, so the blocking message lands directly
    // above the buttons.
    tree.child(std::move(footer));
    return tree;
}

}  // namespace zevadev::app
