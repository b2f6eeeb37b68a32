#pragma once

// The grid's row page cache: records are held in pages of 200 for the range on screen, at most
// 24 pages at a time, and fetched one background task per page.
//
// Design notes
// - Page p holds the records at positions p * 200 .. p * 200 + 199, slot k for p * 200 + k;
//   a slot is empty or holds one GridRow.
// - States of a page entry and their transitions (function behind each):
//     (none)     -> Loading      request_window (page enters the window)
//     Loading    -> Loaded       apply_page_answer (rows)
//     Loading    -> Failed       apply_page_answer (error)
//     Loading    -> LoadingStale mark_pages_for_refresh
//     LoadingStale -> (none)     apply_page_answer (any answer)
//     Loaded     -> Refreshing   mark_pages_for_refresh (old rows kept on screen)
//     Refreshing -> requested    request_window
//     Refreshing -> Loaded       apply_page_answer: all Refreshing pages together, once every
//                                one has new rows (promote_refreshed_pages); error: old rows
//     Failed     -> Loading      request_window, while fewer than kMaxPageFetchAttempts failed
//     any        -> (none)       eviction (farthest from the first visible page), reset_pages
// - Invariants: (1) after request_window at most kMaxHeldPages entries remain; (2) an answer
//   carries the page_generation it was requested under and is dropped when that is no longer
//   current, so a reset makes every older answer harmless; (3) a page is never requested twice
//   while Loading, Loaded or requested for refresh.
// - A failed fetch keeps its error on the page so the grid can say so instead of drawing blank
//   rows; the page is asked for again on later range changes only a bounded number of times.
// - Everything here runs on the UI thread; it never reads the store.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "shell/table/cell_notes.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::app {

inline constexpr std::size_t kGridPageSize = 200;
inline constexpr std::size_t kMaxHeldPages = 24;
inline constexpr std::uint32_t kMaxPageFetchAttempts = 3;

// The live or stored state of one enrichment cell, drawn as a badge.
struct RunMark {
    std::string label;
    std::uint8_t palette = 0;
    bool has_result = false;
    friend bool operator==(const RunMark&, const RunMark&) = default;
};

// One column's run overlay: the run that last marked it, at which page generation, its rows
// (running while a mark has no result) and whether that run still goes on.
// The rows a live run still has out are not copied into `marks`: `running` is the watch's own
// set of them, shared, so marking 100,000 rows again after a reload is one pointer copy. A row
// in `marks` wins over `running` (its result came in).
struct RunMarkSet {
    std::uint64_t generation = 0;
    std::map<std::string, RunMark> marks;  // by record id
    std::string run_id;
    bool active = false;
    std::shared_ptr<const std::set<std::string>> running;

    // The row's mark: its own, else the running mark while the run has it out, else none.
    const RunMark* find(const std::string& record_id) const;
};

// One record prepared for drawing by the page fetch; drawing only looks values up.
struct GridRow {
    std::string record_id;
    std::vector<std::string> display_texts;  // by field index
    std::vector<std::pair<std::size_t, RunMark>> badges;
    std::vector<std::pair<std::size_t, std::vector<std::string>>> select_names;
    std::vector<std::pair<std::size_t, std::uint8_t>> run_states;
    std::vector<std::pair<std::size_t, std::int64_t>> date_cells;  // stored dates, UTC ms
    std::vector<CellStatusNote> status_notes;  // column order, at most one a column
    std::vector<std::size_t> edited_fields;  // formula cells whose override is in effect
    bool needs_follow_up = false;            // a formula override no longer matches its source

    // The prepared text of a field; empty when the field has none.
    const std::string& display_text(std::size_t field_index) const;
    const RunMark* badge(std::size_t field_index) const;
    const CellStatusNote* status_note(std::size_t field_index) const;
    const std::vector<std::string>* selected_names(std::size_t field_index) const;
    bool is_edited(std::size_t field_index) const;
};

// One row of a page answer with the record position it was read at.
struct PositionedRow {
    std::size_t position = 0;
    GridRow row;
};

using PageSlots = std::vector<std::optional<GridRow>>;  // exactly kGridPageSize slots

struct PageLoading {
    std::uint32_t failures = 0;  // failed fetches of this page before this request
};
struct PageLoadingStale {};
struct PageLoaded {
    PageSlots rows;
};
struct PageRefreshing {
    PageSlots old_rows;
    std::optional<PageSlots> new_rows;
    bool requested = false;
};
struct PageFailed {
    std::string error;
    std::uint32_t attempts = 1;
};
using PageState =
    std::variant<PageLoading, PageLoadingStale, PageLoaded, PageRefreshing, PageFailed>;

// All records matching the view (a snapshot of its query, the matched count and a digest of the
// matched ids, so a deletion can refuse when other rows match by then), or the listed ids.
struct RowSelection {
    bool all_records = false;
    std::set<std::string> record_ids;
    query::FilterSpec filter;  // with all_records: the query the rows matched
    std::vector<query::SortKey> sorts;
    std::uint64_t matched_count = 0;
    std::string ids_digest;

    bool selects(const std::string& record_id) const {
        return all_records || record_ids.contains(record_id);
    }
    bool empty() const { return !all_records && record_ids.empty(); }
    std::uint64_t checked_count() const { return all_records ? matched_count : record_ids.size(); }
};

class RowPageCache {
public:
    // The page starts to fetch for the visible range [start, end), in increasing order; evicts
    // down to kMaxHeldPages and prunes run marks of rows no longer held (a live run keeps all
    // of its marks). Nothing for an empty table.
    std::vector<std::size_t> request_window(std::size_t start, std::size_t end);

    // Applies a fetch answer requested under `generation` for the page starting at
    // `page_start`. Returns true when the cache changed (the grid should redraw).
    bool apply_page_answer(std::uint64_t generation, std::size_t page_start,
                           const std::optional<std::vector<PositionedRow>>& rows,
                           const std::string& error = {});

    // Turns every Refreshing page into Loaded with its new rows, only when all of them have
    // new rows; otherwise changes nothing.
    void promote_refreshed_pages();

    // A new generation with every page dropped and the new record count.
    void reset_pages(std::size_t new_row_count);

    // After a changed record count: drops pages outside the window [start, end) (one page of
    // margin) or beyond the new count, takes the count and, when `refresh` is set, marks the
    // remaining pages so that they are fetched again while still shown.
    void mark_pages_for_refresh(std::size_t new_row_count, std::size_t start, std::size_t end,
                                bool refresh);

    // The row at a position: a Loaded page's row or a Refreshing page's old row, else none.
    const GridRow* row_at(std::size_t position) const;
    GridRow* row_at(std::size_t position);
    // After a local write into a held row: a fetch of its page still in flight may carry the
    // old value, so a Loading page turns LoadingStale and a Refreshing page asks again.
    void mark_page_outdated(std::size_t position);
    // Every page still being fetched turns LoadingStale (a row refresh is about to read newer
    // values than those fetches may carry).
    void mark_loading_outdated();
    // The held row of a record: a Loaded page's row or a Refreshing page's shown row.
    GridRow* find_row(const std::string& record_id);
    // The error of the failed page holding the position, if it failed.
    const std::string* page_error(std::size_t position) const;
    // True when some Refreshing page still waits to be requested.
    bool has_unrequested_refresh() const;
    // Ids of every row held (Loaded rows and Refreshing old rows), in position order.
    std::vector<std::string> held_record_ids() const;

    std::size_t row_count() const { return row_count_; }
    std::uint64_t page_generation() const { return page_generation_; }
    const std::unordered_map<std::size_t, PageState>& pages() const { return pages_; }
    std::map<std::string, RunMarkSet>& run_marks() { return run_marks_; }
    const std::map<std::string, RunMarkSet>& run_marks() const { return run_marks_; }

private:
    void evict(std::size_t first_page);
    void prune_run_marks();

    std::unordered_map<std::size_t, PageState> pages_;
    std::size_t row_count_ = 0;
    std::uint64_t page_generation_ = 0;
    std::map<std::string, RunMarkSet> run_marks_;  // by field id
};

}  // namespace zevadev::app
