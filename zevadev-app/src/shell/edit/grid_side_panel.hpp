#pragma once

// The panel beside the grid: the cell inspector or the record view of the grid's table, at most
// one of them. The grid view owns one GridSidePanels; the shell's grid area draws what
// `render_grid_side_panel` gives, while the table surface shows and the history panel is closed.
//
// Design notes
// - States: closed | inspector open | record view open. Opening either replaces the other.
//   Switching to another table closes both; a reload of the same table keeps them.
// - Loads run on the background executor and come back through the grid view's weak handle;
//   the inspector and the record view each drop a result for another record or field.
// - The record view lives here and is reached through the grid view's weak handle; its write
//   completions patch the grid's row and report through the grid view's events.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/edit/cell_inspector.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::model {
struct Field;
}

namespace zevadev::app {

class GridView;
class RecordView;
struct GridRow;

// Whether Enter on the cell opens the inspector instead of the editor: an enrichment cell that
// holds a result or carries a run mark.
bool cell_has_run_status(const GridRow& row, const model::Field& field, std::size_t field_index);

// The cell Enter inspects at a field of a held row: the field itself when it has a run status;
// for a waterfall's result field the first of its steps (in step order) that has one. None when
// the cell is to be edited instead.
std::optional<std::size_t> run_status_field(const GridRow& row,
                                            const std::vector<model::Field>& fields,
                                            std::size_t field_index);

// The result field id of the waterfall the field belongs to, as a step or as its result.
std::optional<std::string> waterfall_link(const std::vector<model::Field>& fields,
                                          std::size_t field_index);

class GridSidePanels {
public:
    GridSidePanels(GridView& view, ui::WeakEntity<GridView> self);
    ~GridSidePanels();

    const std::optional<CellInspector>& inspector() const { return inspector_; }
    std::optional<CellInspector>& inspector() { return inspector_; }
    RecordView* record_view() { return record_view_.get(); }

    // Opens the inspector on the held row's cell (closing the record view) and starts its load;
    // false when the row is not held or the field is outside the table.
    bool open_cell_inspector(std::size_t row, std::size_t field_index, ui::EntityContext& cx);
    // The row `delta` away when its cell can be inspected (its row held), else none.
    std::optional<std::size_t> adjacent_inspector_row(int delta) const;
    // Moves the cursor (when the field's column is visible) and reopens the inspector there.
    void step_inspector_row(int delta, ui::EntityContext& cx);
    // Opens the record view on the held row (closing the inspector); false without one.
    bool open_record_view(std::size_t row, ui::EntityContext& cx);
    void close_all(ui::EntityContext& cx);

    // "Add column" on a value of the loaded result: opens (or replaces) the panel with a
    // proposed name and starts the sample check; nothing while the result is not loaded.
    void open_promote_panel(const std::string& path, ui::EntityContext& cx);
    // Adds the column under the typed name ("Enter a column name." for a blank one); the table
    // reloads when it was added.
    void apply_promote(ui::EntityContext& cx);
    void cancel_promote(ui::EntityContext& cx);

    // The open panel ("inspector" or "record-view"); none when both are closed.
    std::optional<ui::Element> render(const ui::Theme& theme);

private:
    // The request of the open inspector for a path and label; none without a loaded result.
    std::optional<desktop_runtime::PromoteItem> promote_item(const std::string& path,
                                                             std::string label) const;
    // The inspector still shows the item's record and field, with the panel on its path.
    bool promote_matches(const desktop_runtime::PromoteItem& item) const;

    GridView& view_;
    ui::WeakEntity<GridView> self_;
    std::optional<CellInspector> inspector_;
    std::unique_ptr<RecordView> record_view_;
};

// The shell's side-panel slot over its grid view.
std::optional<ui::Element> render_grid_side_panel(const ui::Entity<GridView>& grid,
                                                  const ui::Theme& theme);

}  // namespace zevadev::app
