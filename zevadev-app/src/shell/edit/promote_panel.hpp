#pragma once

// The inspector's "Add column" panel: a value of the inspected JSON becomes a lookup column of
// the open table. The panel shows the value's path, a sample read in the background and a name
// field; applying adds the column through the command layer.
//
// Design notes
// - States: closed (no PromoteState) -> idle with the sample pending -> idle with a sample, or
//   with none and "This value can't be promoted." -> saving -> closed (the table reloads) or
//   idle with "Could not add the column.". Cancel closes; "Add column" on another value
//   replaces the panel.
// - A check or write result applies only while the inspector shows the request's record and
//   field and the panel the request's path; a successful write still reloads the table.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/command/promote_columns.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

struct PromoteState {
    enum class Sample : std::uint8_t { Pending, None, Text };
    std::string path;
    Sample sample = Sample::Pending;
    std::string sample_text;
    ui::Entity<ui::TextInput> name_input;
    std::optional<std::string> error;
    bool saving = false;
};

// The proposed name of a column for a JSON Pointer: its last non-empty segment (escapes kept),
// runs of "_" and "-" as one space, trimmed, words capitalised ASCII-wise ("Field" when empty).
std::string default_column_name(std::string_view path);

// The sample text of the value, or a failure (its text is never shown).
std::expected<std::string, std::string> check_promote_sample(
    desktop_runtime::OpenWorkspace workspace,
    std::shared_ptr<const desktop_runtime::AccessState> access, desktop_runtime::PromoteItem item);
// Adds the column; the new field's id, or the failure's text.
std::expected<std::string, std::string> write_promote(
    desktop_runtime::OpenWorkspace workspace,
    std::shared_ptr<const desktop_runtime::AccessState> access, desktop_runtime::PromoteItem item);

struct PromotePanelProps {
    std::function<void()> on_cancel;
    std::function<void()> on_apply;
};

// The panel "promote-panel".
ui::Element render_promote_panel(const ui::Theme& theme, const PromoteState& state,
                                 const PromotePanelProps& props);

}  // namespace zevadev::app
