/*
 * Turns a method form's inputs into sidebar rows: one function picks and orders the names, another
 * chooses a row kind for each, and the renderer builds the matching control. Rendering only reads
 * the form; the menu and click actions it hands out change the form later, and the next render
 * shows the result. An input's state is keyed by its name in three places: its binding, its
 * membership in the typed set, and its text input. Typed mode takes precedence over a binding in
 * the trigger text, and the typed text area needs both the typed mark and a text input.
 */
#include "shell/table/enrichment/method_form/input_rows.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/input_options.hpp"
#include "shell/table/enrichment/method_form/mentions.hpp"
#include "shell/table/enrichment/method_form/output_fields.hpp"
#include "shell/table/enrichment/method_form/path_menus.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
namespace kit = connector_kit;
namespace json = platform::json;

namespace {

// The result points into the catalog's own list of inputs. Null covers both a method the catalog
// does not know and an input the method does not declare, so callers treat the two alike.
const kit::CatalogInput* catalog_input(const MethodForm& form, const std::string& name) {
    const kit::CatalogMethod* method = kit::catalog_find_method(form.provider_id, form.method_id);
    if (!method) return nullptr;
    for (const auto& input : method->inputs)
        if (input.key == name) return &input;
    return nullptr;
}

// The pointer refers to an entry of form.bindings and is good only until that entry is erased. The
// row actions below therefore capture names and values, not this pointer.
const model::InputBinding* binding_of(const MethodForm& form, const std::string& name) {
    auto it = form.bindings.find(name);
    return it == form.bindings.end() ? nullptr : &it->second;
}

// Null means the id is not among the form's current choices, which can be so for a binding that
// still names it. Each caller picks its own fallback.
const FieldChoice* field_named(const MethodForm& form, const std::string& id) {
    for (const auto& f : form.field_choices)
        if (f.id == id) return &f;
    return nullptr;
}

// Only a bound JSON boolean true counts. No binding, a field or path binding, and the string
// "true" all read as off.
bool is_json_true(const model::InputBinding* b) {
    const auto* v = b ? b->if_value() : nullptr;
    return v && v->value.is_bool() && v->value.as_bool();
}

}  // namespace

InputRowKind input_row_kind(const MethodForm& form, const std::string& input_name) {
    const kit::CatalogInput* input = catalog_input(form, input_name);
    using T = storage::CatalogInputType;
    // Tested before the missing-input check, so the output fields editor appears even if the
    // catalog does not declare "schema". Without schema rows the name is treated like any other
    // input.
    if (input_name == "schema" && form.schema_rows) return InputRowKind::Schema;
    if (!input) return InputRowKind::Source;
    // The catalog holds the type as a plain code. A code with no case of its own reaches the
    // default and gets a source menu.
    switch (static_cast<T>(input->type_code)) {
        case T::boolean:
            return InputRowKind::Toggle;
        case T::template_:
            return InputRowKind::Prompt;
        case T::string:
        case T::enum_:
            // A string or enum without choices has nothing fixed to pick from, so it gets the
            // source menu, which offers fields and a typed value instead.
            return input->choices.empty() ? InputRowKind::Source : InputRowKind::Choice;
        default:
            return InputRowKind::Source;
    }
}

void apply_source_choice(EnrichmentSidebar& sidebar, const std::string& input_name,
                         std::optional<model::InputBinding> binding, bool typed) {
    // The action runs some time after its menu was built, when the sidebar may hold another kind
    // of form; get_if then gives null and nothing changes.
    auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
    if (!slot) return;
    MethodForm& form = **slot;
    // Leaving typed mode first makes every choice start from the same state. With an input bound
    // to a field, "Type a value…" arrives as no binding and typed true: the binding is erased and
    // the name ends up in the typed set alone.
    form.typed_inputs.erase(input_name);
    if (binding)
        form.bindings.insert_or_assign(input_name, std::move(*binding));
    else
        form.bindings.erase(input_name);
    if (typed) form.typed_inputs.insert(input_name);
}

std::string source_trigger_text(const MethodForm& form, const std::string& input_name) {
    const std::string placeholder = input_row_kind(form, input_name) == InputRowKind::Choice
                                        ? "Select model…"
                                        : "Select field…";
    // Typed mode wins over any binding, so a value stored while the user types does not replace
    // this text on the trigger.
    if (form.typed_inputs.contains(input_name)) return "Type a value…";
    const model::InputBinding* b = binding_of(form, input_name);
    if (!b) return placeholder;
    if (const auto* f = b->if_field_id()) {
        const FieldChoice* field = field_named(form, f->field_id);
        // A field that is no longer offered falls back to the placeholder, so the row looks unset
        // although the binding is still there.
        return field ? field->label : placeholder;
    }
    if (const auto* p = b->if_json_path()) {
        const FieldChoice* field = field_named(form, p->field_id);
        // Here the field id stands in for a missing label, which keeps the path visible. With id
        // "f1", label "Company" and path "a.b" the text is "Company → a.b", or "f1 → a.b" once the
        // field is gone.
        return (field ? field->label : p->field_id) + " \u2192 " + p->json_path;
    }
    if (const auto* v = b->if_value()) {
        // Asked before the raw value is formatted, so a value that matches a listed option shows
        // that option's label.
        if (auto option = bound_option_label(form, input_name)) return *option;
        // Only true has a word of its own. False is neither this case nor a string, so it is
        // written as JSON and reads "false"; the number 5 reads "5".
        if (v->value.is_bool() && v->value.as_bool()) return "On";
        if (v->value.is_string()) return std::string(v->value.as_string());
        std::string text;
        json::write_compact(v->value, text);
        return text;
    }
    return placeholder;
}

std::string method_input_label(const MethodForm& form, const std::string& input_name) {
    if (const kit::CatalogInput* input = catalog_input(form, input_name))
        return kit::catalog_input_label(*input);
    return input_name;
}

std::vector<std::string> listed_method_inputs(const MethodForm& form) {
    std::vector<std::string> names = form.required_inputs;
    names.insert(names.end(), form.further_inputs.begin(), form.further_inputs.end());
    // The partition is stable, so required inputs stay ahead of further ones within each group.
    // Required "a", "m" and further "b", with only "m" a choice row, give "m", "a", "b".
    std::stable_partition(names.begin(), names.end(), [&](const std::string& n) {
        return input_row_kind(form, n) == InputRowKind::Choice;
    });
    const bool language_model = form.provider_id == "anthropic" || form.provider_id == "openai";
    // Each of the two inputs is judged by its own binding. While they are not shown, a bound
    // "web_search" stays in the list and an unbound "max_searches" is dropped.
    std::erase_if(names, [&](const std::string& n) {
        return language_model && (n == "web_search" || n == "max_searches") &&
               !form.web_search_inputs_shown && !form.bindings.contains(n);
    });
    return names;
}

// Builds the row from the form as it is now. Schema rows are handed to the output fields section;
// prompt and toggle rows return early from their own branches, and choice and source rows share
// the menu code at the end.
std::optional<Element> render_method_input_row(const EnrichmentSidebar& sidebar,
                                               const MethodForm& form,
                                               const std::string& input_name,
                                               ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    const InputRowKind kind = input_row_kind(form, input_name);
    if (kind == InputRowKind::Schema) return render_output_fields_section(sidebar, form, cx);
    const auto text_input = form.text_inputs.find(input_name);
    const bool typed = form.typed_inputs.contains(input_name);
    // Past this check a prompt row surely has a text input, which the prompt branch relies on when
    // it dereferences the iterator without testing it again.
    if (kind == InputRowKind::Prompt && (!typed || text_input == form.text_inputs.end()))
        return std::nullopt;
    const std::string row_id = "enrichment-input-" + input_name;
    auto label = Element::text(method_input_label(form, input_name))
                     .id(row_id + "-label")
                     .text_size(px(12))
                     .font_weight(500)
                     .text_color(theme.color("muted_text"));
    auto row = Element::div().id(row_id).flex_col().gap(px(4));
    if (kind == InputRowKind::Prompt) {
        // Shared by the popup and the menu, whose items are made only when it opens.
        auto candidates = std::make_shared<const std::vector<MentionCandidate>>(
            mention_candidates(form.field_choices, form.json_paths));
        auto insert = Element::div()
                          .flex_row()
                          .items_center()
                          .gap(px(4))
                          .child(Element::icon("plus").size(px(12)))
                          .child(Element::text("Insert field").text_size(px(12)));
        // The label moves into this header beside the menu, so the prompt branch must return
        // before the code below that moves the label into the row.
        row.child(Element::div()
                      .flex_row()
                      .items_center()
                      .justify_between()
                      .child(std::move(label))
                      .child(sidebar_dropdown(
                          sidebar, std::move(insert), "enrichment-insert-" + input_name,
                          [input_name, candidates, area = text_input->second,
                           icons = sidebar.table_fields] {
                              // The builder runs after this render has ended, so it holds its own
                              // copies of the name, the icons and the text area, and shares the
                              // candidate list.
                              return insert_field_menu(input_name, *candidates, area, icons.get());
                          },
                          cx)));
        // The form has one mention menu for all its prompts; comparing the input name keeps the
        // popup under the prompt it belongs to.
        const bool popup_open = form.mention_menu && form.mention_menu->input == input_name;
        auto typed_area = Element::div()
                              .id("enrichment-typed-" + input_name)
                              .w_full()
                              .child(Element::view(text_input->second));
        // The handler is attached only while the popup is open, so at other times it cannot take
        // Escape or Enter from the text area. It works on a copy of the menu as it was at this
        // render.
        if (popup_open)
            typed_area.capture_key_down([self = cx.weak(), input_name, candidates,
                                         area = text_input->second, menu = *form.mention_menu](
                                            const ui::KeyDownEvent& e, ui::EventContext& ecx) {
                if (e.keystroke.key == "escape") {
                    ecx.stop_propagation();
                    update_enrichment_sidebar(self, [&](EnrichmentSidebar& s, ui::EntityContext& c) {
                        dismiss_mention(s, input_name);
                        c.notify();
                    });
                    return;
                }
                // Enter takes the popup's first row, as a click on it would.
                if (e.keystroke.key != "enter") return;
                // Uses the same filter and query as the popup, so the front match is the row drawn
                // as selected.
                const auto matches = mention_matches(*candidates, model::unicode_lower(menu.query));
                // Returns before propagation is stopped, so Enter goes on to the text area when
                // the popup has nothing to insert.
                if (matches.empty()) return;
                ecx.stop_propagation();
                // The range starts at the brace and the extra one covers it. For "Hi {com" the
                // start is 3 and the query has 3 bytes, giving 3 to 7, the whole "{com".
                const std::pair<std::size_t, std::size_t> range{menu.start,
                                                                menu.start + menu.query.size() + 1};
                update_enrichment_sidebar(self, [&](EnrichmentSidebar& s, ui::EntityContext& c) {
                    choose_mention(s, area, matches.front()->label, range, &ecx.window());
                    c.notify();
                });
            });
        row.child(std::move(typed_area));
        if (popup_open)
            row.child(mention_popup(*form.mention_menu, *candidates, text_input->second,
                                    sidebar.table_fields.get(), cx.weak(), theme));
        return row;
    }
    row.child(std::move(label));
    if (kind == InputRowKind::Toggle) {
        const bool on = is_json_true(binding_of(form, input_name));
        row.child(Element::div()
                      .id("enrichment-toggle-" + input_name)
                      .flex_row()
                      .items_center()
                      .gap(px(6))
                      .checked(on)
                      .cursor(ui::CursorStyle::Pointer)
                      .child(Element::icon(on ? "toggle-right" : "toggle-left").size(px(18)))
                      .child(Element::text(on ? "On" : "Off"))
                      .on_click(sidebar_click(cx.weak(), [input_name, on](EnrichmentSidebar& s,
                                                                          ui::EntityContext& c) {
                          // Writes the opposite of the state drawn in this row, captured at
                          // render, and the notification asks for a redraw with the new state.
                          set_boolean_input(s, input_name, !on);
                          c.notify();
                      })));
        return row;
    }
    const std::string menu_id = "enrichment-source-" + input_name;
    const std::string placeholder =
        kind == InputRowKind::Choice ? "Select model…" : "Select field…";
    // Used below only to decide which menu items are marked; the actions do not keep it.
    const model::InputBinding* bound = binding_of(form, input_name);
    std::vector<SidebarMenuItem> items;
    // Makes an item's action from a binding and a typed flag. The action stores the binding and
    // passes a copy each time, so it can run more than once and does not depend on this render's
    // locals.
    auto choose = [input_name](std::optional<model::InputBinding> b, bool as_typed) {
        return [input_name, b = std::move(b), as_typed](EnrichmentSidebar& s, ui::EntityContext&) {
            apply_source_choice(s, input_name, b, as_typed);
        };
    };
    // Clears both the binding and typed mode, which brings the trigger back to the placeholder.
    items.push_back(menu_item("none", placeholder, false, choose(std::nullopt, false)));
    // Options the provider lists come first, for choice and source rows alike.
    for (auto& option : input_option_menu_items(form, input_name)) items.push_back(std::move(option));
    if (kind == InputRowKind::Choice) {
        if (const kit::CatalogInput* input = catalog_input(form, input_name))
            for (const auto& choice : input->choices) {
                const auto* v = bound ? bound->if_value() : nullptr;
                // Only a bound string equal to the choice is marked. An input bound to a field or
                // to another JSON type marks none of these.
                const bool marked = v && v->value.is_string() && v->value.as_string() == choice;
                items.push_back(menu_item(
                    choice, choice, marked,
                    choose(model::InputBinding::value(json::Value::string(choice)), false)));
            }
    } else {
        // Carries no binding: it only switches the mode, and the text area appears on a later
        // render if the form has a text input for this name.
        items.push_back(menu_item("typed", "Type a value…", typed, choose(std::nullopt, true)));
        for (const auto& field : form.field_choices) {
            const auto* bound_field = bound ? bound->if_field_id() : nullptr;
            const auto* bound_path = bound ? bound->if_json_path() : nullptr;
            const bool whole = bound_field && bound_field->field_id == field.id;
            const auto paths = form.json_paths.find(field.id);
            const std::string icon = field_icon(sidebar.table_fields.get(), field.id);
            // A field without known paths is a plain item that binds the whole field. One with
            // paths becomes a submenu, since there is more than one thing to bind.
            if (paths == form.json_paths.end() || paths->second.empty()) {
                items.push_back(menu_item(field.id, field.label, whole,
                                          choose(model::InputBinding::field_id(field.id), false)));
                items.back().icon = icon;
                continue;
            }
            // The field id must match as well, so the same path under another field is not marked
            // there. The context carries the bound path only for the field that owns it.
            const bool inside = bound_path && bound_path->field_id == field.id;
            PathMenuContext context{field.id, choose,
                                    inside ? std::optional<std::string>(bound_path->json_path)
                                           : std::nullopt};
            std::vector<SidebarMenuItem> entries;
            // Opening the submenu takes the place of choosing the field, so this entry keeps the
            // whole field selectable. Its prefix keeps its id apart from the submenu's, which is
            // the bare field id.
            entries.push_back(menu_item("whole-" + field.id, "Whole value", whole,
                                        choose(model::InputBinding::field_id(field.id), false)));
            for (const auto& node : paths->second)
                entries.push_back(json_path_menu_entry(context, node, node.key));
            SidebarMenuItem submenu = path_submenu(field.id, field.label, std::move(entries));
            // The mark on the submenu shows where the current binding lies without opening it,
            // whether it is the whole field or a path inside.
            submenu.checked = whole || inside;
            submenu.icon = icon;
            items.push_back(std::move(submenu));
        }
    }
    auto trigger = dropdown_trigger(theme, source_trigger_text(form, input_name));
    row.child(sidebar_dropdown(sidebar, std::move(trigger), menu_id, std::move(items), cx));
    // A name can be in typed mode while the form has no text input for it; the row then shows just
    // its menu.
    if (typed && text_input != form.text_inputs.end())
        row.child(Element::div()
                      .id("enrichment-typed-" + input_name)
                      .w_full()
                      .child(Element::view(text_input->second)));
    return row;
}

}  // namespace zevadev::app
