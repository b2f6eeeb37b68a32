/*
 * Draws the editor for the output fields of a method with a schema input, either as rows of name,
 * type and required flag or as one JSON text, with a switch between the two. It only reads the
 * form: clicks and menu choices pass a change function to update_schema_editor, which gets the
 * sidebar and a weak handle to it. Rows are addressed by position in those functions, so the drawn
 * rows have to match the form's. schema_section_error picks the single message below the editor
 * and stays silent where a row speaks for itself.
 */
#include "shell/table/enrichment/method_form/output_fields.hpp"

#include <utility>
#include <vector>

#include "shell/table/enrichment/ai_schema.hpp"
#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/method_form/method_form.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

namespace {

constexpr const char* kSectionLabel = "Output fields";

// Ids follow the position, as in "enrichment-schema-name-2" for the third row. After a removal,
// the rows behind it take over the ids of their predecessors.
std::string part_id(std::string_view part, std::size_t i) {
    return "enrichment-schema-" + std::string(part) + "-" + std::to_string(i);
}

// True for a row the user has not started on, where spaces alone still count as blank. `touched`
// is dereferenced unchecked, so each row must carry one.
bool blank_untouched(const SchemaRow& row) {
    return !*row.touched &&
           model::is_blank(row.name_input.read([](const ui::TextInput& t) { return t.text(); }));
}

// A click that changes the editor; nothing once the sidebar or its editor is gone.
std::function<void(const ui::ClickEvent&, ui::EventContext&)> editor_click(
    ui::WeakEntity<EnrichmentSidebar> self, std::function<void(MethodForm&)> change) {
    // `change` is moved into the handler because the click comes after this call has returned. The
    // notify sits here so that the individual changes need not ask for a redraw themselves.
    return sidebar_click(
        self, [self, change = std::move(change)](EnrichmentSidebar& s, ui::EntityContext& c) {
            update_schema_editor(s, self, change);
            c.notify();
        });
}

// The position in `labels` doubles as the view index given to switch_schema_view: 0 is Fields and
// 1 is JSON, so the order of the labels must not change alone.
Element view_switch(const MethodForm& form, ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto control = Element::div()
                       .id("enrichment-schema-view")
                       .flex_row()
                       .rounded(px(6))
                       .border(1, theme.color("border"));
    const char* labels[] = {"Fields", "JSON"};
    for (std::size_t i = 0; i < 2; ++i) {
        // Compares two booleans: in JSON mode only i = 1 matches, in Fields mode only i = 0, so
        // exactly one item is selected.
        const bool selected = (i == 1) == form.schema_json_mode;
        auto item = Element::div()
                        .id("enrichment-schema-view-" + std::to_string(i))
                        .px_(px(8))
                        .py(px(2))
                        .cursor(ui::CursorStyle::Pointer)
                        .selected(selected)
                        .description(std::string(kSectionLabel) + ": " + labels[i])
                        .child(Element::text(labels[i]).text_size(px(12)));
        if (selected) item.bg(theme.color("highlight"));
        // The selected item stays clickable too, so switch_schema_view can be called with the view
        // that is already showing.
        item.on_click(editor_click(cx.weak(), [i](MethodForm& f) { switch_schema_view(f, i); }));
        control.child(std::move(item));
    }
    return control;
}

Element type_dropdown(const EnrichmentSidebar& sidebar, const SchemaRow& row, std::size_t i,
                      ui::ViewContext<EnrichmentSidebar>& cx) {
    std::vector<SidebarMenuItem> items;
    // The type's JSON name serves as the item's id and its label as the text, so rewording a label
    // leaves the ids alone. Row index and type are copied into the action, which runs after this
    // loop has ended.
    for (const OutputFieldType type : kOutputFieldTypes)
        items.push_back(
            menu_item(std::string(output_field_type_json(type)),
                      std::string(output_field_type_label(type)), row.field_type == type,
                      [self = cx.weak(), i, type](EnrichmentSidebar& s, ui::EntityContext&) {
                          update_schema_editor(
                              s, self, [&](MethodForm& f) { set_schema_row_type(f, i, type); });
                      }));
    auto trigger =
        dropdown_trigger(cx.app().theme(), std::string(output_field_type_label(row.field_type)));
    return sidebar_dropdown(sidebar, std::move(trigger), part_id("type", i), std::move(items), cx);
}

Element schema_line(const EnrichmentSidebar& sidebar, const SchemaRow& row, std::size_t i,
                    ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto line = Element::div().flex_col().gap(px(2));
    // The type cell is 168 px wide, the same as the "Type" heading in
    // render_output_fields_section; change both together or the column and its heading drift
    // apart.
    line.child(
        Element::div()
            .flex_row()
            .items_center()
            .gap(px(6))
            .child(
                Element::div().id(part_id("name", i)).grow().child(Element::view(row.name_input)))
            .child(Element::div().w(px(168)).child(type_dropdown(sidebar, row, i, cx)))
            .child(Element::div()
                       .id(part_id("required", i))
                       .flex_row()
                       .items_center()
                       .gap(px(4))
                       .checked(row.required)
                       .cursor(ui::CursorStyle::Pointer)
                       .child(Element::icon(row.required ? "square-check" : "square").size(px(14)))
                       .child(Element::text("Required").text_size(px(12)))
                       .on_click(editor_click(cx.weak(),
                                              [i, on = !row.required](MethodForm& f) {
                                                  // `on` is the target value fixed at render time, not
                                                  // a toggle, so two clicks before a redraw set the
                                                  // same value instead of cancelling each other.
                                                  set_schema_row_required(f, i, on);
                                              })))
            .child(Element::div()
                       .id(part_id("remove", i))
                       .flex_row()
                       .items_center()
                       .cursor(ui::CursorStyle::Pointer)
                       .tooltip("Remove field")
                       .description("Remove field")
                       .child(Element::icon("x").size(px(14)))
                       .on_click(editor_click(cx.weak(),
                                              [i](MethodForm& f) { remove_schema_row(f, i); }))));
    // The row's own error goes directly under it, which is why schema_section_error holds back its
    // message when a row has one.
    if (auto error = schema_row_error(row))
        line.child(Element::div()
                       .id(part_id("error", i))
                       .flex_row()
                       .items_center()
                       .gap(px(4))
                       .text_color(theme.color("danger"))
                       .child(Element::icon("circle-alert").size(px(12)))
                       .child(Element::text(std::move(*error)).text_size(px(12))));
    return line;
}

}  // namespace

// Gives the one message for the whole editor, or nothing when the schema is valid or a row already
// accounts for the problem.
std::optional<std::string> schema_section_error(const MethodForm& form) {
    // Comes first because it explains why the view did not change; the current schema is not even
    // evaluated while it is set.
    if (form.schema_error) return form.schema_error;
    SchemaResult result = current_schema_result(form);
    if (result.kind != SchemaResult::Kind::Error) return std::nullopt;
    // In Fields mode a single such row silences the section. With rows "email" and a freshly added
    // blank one, nothing is shown, so the user is not scolded before typing. JSON mode has no row
    // lines to carry an error, so the message is always shown there.
    if (!form.schema_json_mode && form.schema_rows)
        for (const auto& row : *form.schema_rows)
            if (blank_untouched(row) || schema_row_error(row)) return std::nullopt;
    return std::move(result.text);
}

// Expects a form whose schema editor exists: `schema_rows` must be set in both modes, and
// `schema_text` as well in JSON mode, since neither is checked before use.
Element render_output_fields_section(const EnrichmentSidebar& sidebar, const MethodForm& form,
                                     ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto section = Element::div().id("enrichment-input-schema").flex_col().gap(px(6));
    section.child(Element::div()
                      .flex_row()
                      .items_center()
                      .justify_between()
                      .child(Element::text(kSectionLabel)
                                 .id("enrichment-schema-label")
                                 .text_size(px(12))
                                 .font_weight(500)
                                 .text_color(theme.color("muted_text")))
                      .child(view_switch(form, cx)));
    const auto& rows = *form.schema_rows;
    if (form.schema_json_mode) {
        section.child(Element::div()
                          .id("enrichment-schema-text")
                          .w_full()
                          .child(Element::view(*form.schema_text)));
    } else {
        // Without rows the headings would label nothing, so only the "Add field" button remains.
        if (!rows.empty()) {
            auto head = [&](const char* id, const char* text) {
                // The id and text vary while the style is shared; the caller then adds the growth
                // or width that lines the heading up with its column.
                return Element::text(text).id(id).text_size(px(11)).text_color(
                    theme.color("muted_text"));
            };
            section.child(Element::div()
                              .flex_row()
                              .gap(px(6))
                              .child(head("enrichment-schema-head-name", "Name").grow())
                              .child(head("enrichment-schema-head-type", "Type").w(px(168)))
                              .child(head("enrichment-schema-head-required", "Required")));
        }
        // The index passed here is what the row's handlers later use to find it, so it must be the
        // position in `schema_rows` and not a count of visible rows.
        for (std::size_t i = 0; i < rows.size(); ++i)
            section.child(schema_line(sidebar, rows[i], i, cx));
        // Marked disabled as soon as the row count reaches kMaxSchemaRows, and enabled again once
        // a row is removed.
        section.child(
            Element::div()
                .id("enrichment-schema-add")
                .flex_row()
                .items_center()
                .gap(px(4))
                .cursor(ui::CursorStyle::Pointer)
                .disabled(rows.size() >= kMaxSchemaRows)
                .child(Element::icon("plus").size(px(14)))
                .child(Element::text("Add field").text_size(px(13)))
                .on_click(editor_click(cx.weak(), [](MethodForm& f) { add_schema_row(f); })));
    }
    // Outside the mode branches, so a message appears under the rows and under the JSON text
    // alike.
    if (auto error = schema_section_error(form))
        section.child(Element::text(std::move(*error))
                          .id("enrichment-schema-error")
                          .text_size(px(12))
                          .text_color(theme.color("danger")));
    return section;
}

}  // namespace zevadev::app
