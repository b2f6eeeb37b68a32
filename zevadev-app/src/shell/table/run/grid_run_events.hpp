#pragma once

// The grid's side of a run watch: each run event marks or fills the affected cells of the held
// rows, and at the end each run the watch saw is settled.
//
// Design notes
// - The overlay is the page cache's run marks, one set per column: the run that last marked
//   it, the page generation it was made at, its rows (running until they have a result) and
//   an active flag. A set of an older page generation is dropped by the cache, so the watch
//   marks its pending rows again whenever it sees that the pages or the table were reloaded.
// - A row's result puts the settled cell into the held row at once (no reload).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/table/run/run_channel.hpp"
#include "zevadev/model/cell_value.hpp"

namespace zevadev::app {

class GridDelegate;

// What one watch knows of the runs it saw start, kept between events.
struct RunWatchBook {
    struct Run {
        std::string workspace_id;
        std::string field_id;
        // Rows not yet settled; the column's mark set shares it while the run is live.
        std::shared_ptr<std::set<std::string>> pending = std::make_shared<std::set<std::string>>();
    };
    bool captured = false;
    std::uint64_t page_generation = 0;      // the grid's when last captured
    std::uint64_t table_load_generation = 0;  // the shell's when last seen
    std::map<std::string, Run> runs;       // by run id
    std::string table_id;
};

// Marks `rows` of `field_id` running for `run_id` at the current page generation; the column's
// earlier set is replaced unless it is this run's at this generation (then its marks are kept).
// `rows` is shared, not copied: rows later taken out of it no longer show as running.
void mark_rows_running(GridDelegate& grid, const std::string& field_id, const std::string& run_id,
                       std::shared_ptr<const std::set<std::string>> rows);

// Records a settled row of the column's run and shows its cell in the held row; a set of
// another run is left alone.
void apply_row_result(GridDelegate& grid, const std::string& field_id, const std::string& run_id,
                      const std::string& record_id, const std::optional<model::CellValue>& cell);

// One event of the watch's run. Resynchronises first (marks the pending rows again when the
// pages or the table were reloaded since the book was captured), then applies the event.
void apply_run_event_to_grid(const RunEvent& event, GridDelegate& grid, RunWatchBook& book,
                             std::uint64_t shell_table_load_generation);

// The end of one run: its column's set stops being active and loses its running marks (with
// `wrote_rows`, rows with a result keep it; without, every mark goes). True when some set is
// still active for the current page generation.
bool settle_run_in_grid(GridDelegate& grid, const std::string& field_id, const std::string& run_id,
                        bool wrote_rows);

}  // namespace zevadev::app
