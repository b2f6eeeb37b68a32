/*
 * Supports turning a path inside a JSON value into a column of its own: proposes a name, gets a
 * sample value, writes the column and draws the panel. The two command wrappers return a value or
 * a sentence to show and never touch the panel. The panel is drawn purely from PromoteState, so
 * the caller has to store the sample, the error and the saving flag there. Adding is enabled only
 * once that state holds a sample text and no write is running.
 */
#include "shell/edit/promote_panel.hpp"

#include "shell/edit/cell_writes.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

std::string default_column_name(std::string_view path) {
    std::string_view segment;
    std::size_t end = path.size();
    // Searches backwards for the last non-empty segment, so trailing slashes are skipped. For
    // "/user/first_name/" the first pass finds the slash at 16 with nothing after it and end
    // becomes 16; the second finds the slash at 5 and takes "first_name". The end > 0 test keeps
    // end - 1 from wrapping around on an empty path or after a leading slash.
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        if (start < end) {
            segment = path.substr(start, end - start);
            break;
        }
        if (slash == std::string_view::npos) break;
        end = slash;
    }
    if (segment.empty()) segment = "field";
    // Each run of "_" and "-" becomes one space.
    auto separator = [](char c) { return c == '_' || c == '-'; };
    std::string spaced;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (!separator(segment[i])) {
            spaced += segment[i];
        } else if (i == 0 || !separator(segment[i - 1])) {
            spaced += ' ';
        }
    }
    // A separator at the start also added a space, which the trim removes; a segment made only of
    // separators ends up empty and becomes "Field".
    std::string name(model::trim_white_space(spaced));
    if (name.empty()) return "Field";
    // Word starts are found byte by byte: any byte above 'z' (so every non-ASCII character)
    // stays as it is and breaks the word.
    bool in_word = false;
    // A digit or capital counts as inside a word, so "2nd floor" becomes "2nd Floor" and
    // "unitPrice" becomes "UnitPrice".
    for (char& ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z') {
            if (!in_word) ch = static_cast<char>(c - 'a' + 'A');
            in_word = true;
        } else if (c > 'z') {
            in_word = false;
        } else {
            in_word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
        }
    }
    return name;
}

std::expected<std::string, std::string> check_promote_sample(
    desktop_runtime::OpenWorkspace workspace,
    std::shared_ptr<const desktop_runtime::AccessState> access, desktop_runtime::PromoteItem item) {
    auto plan = desktop_runtime::plan_promote_columns_command(workspace, *access, std::move(item));
    if (!plan) return std::unexpected(plan.error().display());
    // A plan without samples is a success with an empty string, which the caller must tell apart
    // from an error.
    return plan->samples.empty() ? std::string() : plan->samples.front();
}

std::expected<std::string, std::string> write_promote(
    desktop_runtime::OpenWorkspace workspace,
    std::shared_ptr<const desktop_runtime::AccessState> access, desktop_runtime::PromoteItem item) {
    auto added = desktop_runtime::promote_json_path_command(workspace, *access, std::move(item));
    if (!added) return std::unexpected(write_failure_text(added.error()));
    // Sent only after the write succeeded, so a failed promote announces no change.
    desktop_runtime::notify_change(workspace);
    return added->id;
}

Element render_promote_panel(const ui::Theme& theme, const PromoteState& state,
                             const PromotePanelProps& props) {
    const auto muted = theme.color("muted_text");
    auto panel =
        Element::div()
            .id("promote-panel")
            .flex_col()
            .gap(px(6))
            .p(px(10))
            .bg(theme.color("surface"))
            .child(Element::text("Add column").font_weight(600))
            .child(Element::div()
                       .flex_row()
                       .gap(px(6))
                       .child(Element::text("Lookup").text_color(muted))
                       .child(Element::text(state.path).id("promote-path").monospace().truncate()))
            .child(Element::view(ui::AnyView(state.name_input)));
    if (state.sample == PromoteState::Sample::Text)
        panel.child(Element::div()
                        .id("promote-sample")
                        .flex_row()
                        .gap(px(6))
                        .child(Element::text("Sample:").text_color(muted))
                        .child(Element::text(state.sample_text).truncate()));
    if (state.error)
        panel.child(Element::div()
                        .id("promote-error")
                        .flex_row()
                        .items_center()
                        .gap(px(6))
                        .text_color(theme.color("danger"))
                        .child(Element::icon("circle-alert").size(px(14)))
                        .child(Element::text(*state.error)));
    auto button = [&](const char* id, std::string label, bool disabled,
                      const std::function<void()>& on) {
        auto b = Element::div()
                     .id(id)
                     .px_(px(10))
                     .py(px(4))
                     .rounded(px(4))
                     .border(1, theme.color("border"))
                     .disabled(disabled)
                     .opacity(disabled ? 0.5f : 1.0f)
                     .child(Element::text(std::move(label)));
        // A disabled button gets no click handler at all. The callback is captured by copy because
        // props is a reference that may be gone by the time of a click.
        if (!disabled)
            b.on_click([on](const ui::ClickEvent&, ui::EventContext&) {
                if (on) on();
            });
        return b;
    };
    // While saving, both Cancel and the apply button are disabled, so the panel offers no second
    // write during the first.
    const bool can_apply = !state.saving && state.sample == PromoteState::Sample::Text;
    panel.child(Element::div()
                    .flex_row()
                    .gap(px(6))
                    .justify(ui::Justify::End)
                    .child(button("promote-cancel", "Cancel", state.saving, props.on_cancel))
                    .child(button("promote-apply", state.saving ? "Adding\u2026" : "Add column",
                                  !can_apply, props.on_apply)));
    return panel;
}

}  // namespace zevadev::app
