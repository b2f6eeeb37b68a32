#pragma once

// The cell inspector: a 320 px side panel showing what one cell stores as a JSON tree (the
// answer, then the whole stored value under "Raw response"), its estimated cost and its error,
// with row stepping, "Copy all" and close.
//
// Design notes
// - States: closed (no CellInspector) -> open with the result loading -> loaded | failed. Each
//   open starts over; a result for another record or field than the one shown is dropped.
// - The load reads through the workspace's access route (the command frame's checks, then the
//   reader alone under the read deadline), never on the UI thread and never under the writer's
//   lock, so a member whose access was taken away reads nothing and edits never wait on it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "shell/edit/json_tree.hpp"
#include "shell/edit/promote_panel.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/command/read_deadline.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"
#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
class Executors;
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

struct ResultError {
    std::string label;    // at most 40 characters
    std::string message;  // at most 200 characters
};

struct CellResultDetail {
    JsonTree stored;                       // the whole stored value
    std::vector<JsonTreeNode> answer;      // the part that answers; may be empty
    std::optional<std::string> cost_text;  // "Est. vendor cost $0.0123"
    std::optional<ResultError> error;
    std::optional<std::uint16_t> http_status;
    std::optional<storage::StatusChip> chip;    // what the grid shows for the value
    std::optional<std::string> provider_name;  // enrichment cells: the catalog's name
    std::optional<std::string> provider_logo;  // and its logo key
};

// The provider and method of an enrichment column, which order the answer's entries.
struct AnswerSource {
    std::string provider_id;
    std::string method_id;
};

// "Est. vendor cost < $0.0001" strictly between 0 and 0.0001, else "Est. vendor cost $" and four
// decimals; none for a negative, non-finite or missing number.
std::optional<std::string> vendor_cost_text(const platform::json::Value& stored);

// The detail of a stored value: its tree (500 values), the answer (the "answer" or "data" member
// when it holds an object or array, else with a source the entries its provider shows first),
// the cost, the readable error object's label and message, the status chip and a whole-number
// "http_status".
CellResultDetail cell_result_detail(const platform::json::Value& stored,
                                    const std::optional<AnswerSource>& source = std::nullopt);

// Reads the cell of a JSON or enrichment field and builds its detail; failure for a missing
// table, field or record, another field type, or an empty cell.
std::expected<CellResultDetail, std::string> load_cell_detail(const storage::StoreHandle& store,
                                                              const std::string& table_id,
                                                              const std::string& field_id,
                                                              const std::string& record_id);

struct CellInspector {
    std::string table_id;
    std::string field_id;
    std::string record_id;
    std::string column_title;
    std::size_t row = 0;
    std::size_t field_index = 0;
    std::variant<std::monostate, std::monostate, CellResultDetail>
        result;  // loading, failed, loaded
    std::set<std::string> expanded;
    bool show_raw = false;
    std::optional<std::size_t> hovered_row;
    std::optional<PromoteState> promote;  // the "Add column" panel, while open
    // The waterfall's steps on this record, when the field belongs to a waterfall and the read
    // succeeded.
    std::optional<storage::WaterfallRowTrace> trace;

    bool loading() const { return result.index() == 0; }
    bool failed() const { return result.index() == 1; }
    const CellResultDetail* detail() const { return std::get_if<2>(&result); }
};

// Opens (or reopens) on a cell; show raw survives when the field is the same.
CellInspector open_cell_inspector(const std::optional<CellInspector>& current, std::string table_id,
                                  std::string field_id, std::string record_id,
                                  std::string column_title, std::size_t row,
                                  std::size_t field_index);

// `load_cell_detail` through the workspace's access route at read capability, under the read
// deadline. A workspace still opening is refused with `opening_refusal` when one is given, else
// read from its read-only store; refusals, time-outs and failures come back as one text.
std::expected<CellResultDetail, std::string> read_cell_result(
    const WorkspaceStoreAccess& access, const std::string& table_id, const std::string& field_id,
    const std::string& record_id, desktop_runtime::ReadCancel cancel = {},
    std::chrono::nanoseconds limit = desktop_runtime::kReadDeadline,
    std::optional<std::string_view> opening_refusal = std::nullopt);

// Starts the load; `done` runs on the UI thread with the ids it was for.
void spawn_inspector_load(
    ui::Executors& executors, WorkspaceStoreAccess access, std::string table_id,
    std::string field_id, std::string record_id,
    std::function<void(const std::string& field_id, const std::string& record_id,
                       std::expected<CellResultDetail, std::string>)>
        done);

// Applies a finished load unless the inspector shows another cell by now.
void apply_inspector_result(std::optional<CellInspector>& inspector, const std::string& field_id,
                            const std::string& record_id,
                            std::expected<CellResultDetail, std::string> result);

struct InspectorProps {
    bool can_step_up = false;
    bool can_step_down = false;
    std::function<void(int delta)> on_step;
    std::function<void(ui::Window&)> on_copy_all;
    std::function<void(ui::Window&)> on_close;
    std::function<void()> on_toggle_raw;
    JsonTreeProps tree;
    PromotePanelProps promote;
    std::vector<bool> running_steps;  // by trace step: its cell is being enriched now
};

// Runs a change of the owner's inspector state and redraws; nothing when the owner is gone.
using InspectorUpdate = std::function<void(std::function<void(std::optional<CellInspector>&)>)>;

// The panel's handlers over the owner's state: toggling tree nodes and the raw response, the
// hovered row, "Copy value" and "Copy all" (indented JSON to the clipboard, only while loaded),
// close. Stepping stays the owner's (it moves the grid's cursor).
InspectorProps inspector_props(InspectorUpdate update, std::function<void(int)> on_step);

// The tone of a step's status in the trace (0 good, 1 warning, 2 bad); none for statuses drawn
// without a dot.
std::optional<std::uint8_t> trace_step_tone(const storage::StepTrace& step);

// The section "waterfall-trace": a title, then one row per step with its number, provider,
// tone dot and status, the step whose answer was used marked. A step flagged in `running` (its
// cell is being enriched now) reads "Running", whatever it stored.
ui::Element render_waterfall_trace(const ui::Theme& theme, const storage::WaterfallRowTrace& trace,
                                   const std::vector<bool>& running = {});

// The panel "inspector".
ui::Element render_cell_inspector(const ui::Theme& theme, const CellInspector& inspector,
                                  const InspectorProps& props);

}  // namespace zevadev::app
