/*
 * Holds the grid's rows in pages and decides which pages to fetch, keep and show. request_window
 * returns the page starts to fetch, and the caller hands each answer to apply_page_answer with the
 * generation it was requested under. Changes to the table or to single rows only move pages
 * between states; the next request_window then asks again where needed. Row lookups read whatever
 * rows a page can show at that moment, including the old rows of a page being refreshed.
 */
#include "shell/table/row_page_cache.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace zevadev::app {

namespace {

// display_text returns a reference, so its empty answer needs a string that outlives the call.
const std::string kNoText;

template <class List>
auto find_field(const List& list, std::size_t field_index) {
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& entry) { return entry.first == field_index; });
}

// The smaller is taken from the larger because the type is unsigned: 2 - 5 would wrap to a huge
// distance.
std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

}  // namespace

const std::string& GridRow::display_text(std::size_t field_index) const {
    return field_index < display_texts.size() ? display_texts[field_index] : kNoText;
}

const RunMark* RunMarkSet::find(const std::string& record_id) const {
    // Static, so the returned pointer stays valid after the call. Its default has_result of false
    // is what makes it a running mark.
    static const RunMark kRunning{};
    if (const auto mark = marks.find(record_id); mark != marks.end()) return &mark->second;
    if (running && running->contains(record_id)) return &kRunning;
    return nullptr;
}

const RunMark* GridRow::badge(std::size_t field_index) const {
    auto it = find_field(badges, field_index);
    return it == badges.end() ? nullptr : &it->second;
}

const CellStatusNote* GridRow::status_note(std::size_t field_index) const {
    auto it = std::ranges::find(status_notes, field_index, &CellStatusNote::column);
    return it == status_notes.end() ? nullptr : &*it;
}

const std::vector<std::string>* GridRow::selected_names(std::size_t field_index) const {
    auto it = find_field(select_names, field_index);
    return it == select_names.end() ? nullptr : &it->second;
}

bool GridRow::is_edited(std::size_t field_index) const {
    return std::find(edited_fields.begin(), edited_fields.end(), field_index) !=
           edited_fields.end();
}

// The window is the visible pages plus one on each side, clamped to the table. With 1000 rows and
// the range [450, 620), the first visible page is 2 and the last is 3, so pages 1 to 4 are wanted;
// if none is held, the answer is 200, 400, 600, 800.
std::vector<std::size_t> RowPageCache::request_window(std::size_t start, std::size_t end) {
    std::vector<std::size_t> requested;
    if (row_count_ > 0) {
        const std::size_t last = row_count_ - 1;
        const std::size_t first = std::min(start, last) / kGridPageSize;
        const std::size_t last_visible = std::min(end == 0 ? 0 : end - 1, last);
        const std::size_t high = std::min(last / kGridPageSize, last_visible / kGridPageSize + 1);
        const std::size_t low = first == 0 ? 0 : first - 1;
        for (std::size_t p = low; p <= high; ++p) {
            auto it = pages_.find(p);
            if (it == pages_.end()) {
                // The entry is stored at once, so a second call before the answer arrives finds it
                // and does not ask again.
                pages_.emplace(p, PageLoading{});
                requested.push_back(p * kGridPageSize);
            } else if (auto* refreshing = std::get_if<PageRefreshing>(&it->second)) {
                if (!refreshing->requested) {
                    refreshing->requested = true;
                    requested.push_back(p * kGridPageSize);
                }
            } else if (auto* failed = std::get_if<PageFailed>(&it->second)) {
                // The count goes along into PageLoading and grows by one at each failure: 1, 2,
                // then 3, where 3 < 3 fails and the page keeps showing its error.
                if (failed->attempts < kMaxPageFetchAttempts) {
                    it->second = PageLoading{failed->attempts};
                    requested.push_back(p * kGridPageSize);
                }
            }
        }
        // Distance is measured from the first visible page, not from the margin page before it.
        evict(first);
    }
    prune_run_marks();
    return requested;
}

void RowPageCache::evict(std::size_t first_page) {
    while (pages_.size() > kMaxHeldPages) {
        // With first page 10, page 3 (distance 7) goes before page 16 (distance 6). Pages at equal
        // distance go in no fixed order, as the map is unordered.
        auto farthest = std::max_element(pages_.begin(), pages_.end(), [&](auto& a, auto& b) {
            return distance(a.first, first_page) < distance(b.first, first_page);
        });
        pages_.erase(farthest);
    }
}

void RowPageCache::prune_run_marks() {
    if (run_marks_.empty()) return;  // the common case: no run is live, nothing to collect
    std::unordered_set<std::string> held;
    for (const auto& id : held_record_ids()) held.insert(id);
    for (auto it = run_marks_.begin(); it != run_marks_.end();) {
        // A run still going keeps every row it marked: a pending row scrolled out of the held
        // pages and back must still show as running, and no event would mark it again.
        auto& marks = it->second.marks;
        if (!it->second.active)
            std::erase_if(marks, [&](const auto& mark) { return !held.contains(mark.first); });
        // This holds for live runs too: after reset_pages a set still carrying the old generation
        // is dropped whole, unless it was marked again under the new one.
        if (it->second.generation != page_generation_) {
            it = run_marks_.erase(it);
        } else {
            ++it;
        }
    }
}

bool RowPageCache::apply_page_answer(std::uint64_t generation, std::size_t page_start,
                                     const std::optional<std::vector<PositionedRow>>& rows,
                                     const std::string& error) {
    if (generation != page_generation_) return false;
    const std::size_t page = page_start / kGridPageSize;
    auto it = pages_.find(page);
    if (it == pages_.end()) return false;  // evicted meanwhile
    PageState& state = it->second;

    // No rows means that the fetch failed. An empty vector is a successful answer and gives a page
    // of empty slots.
    if (!rows) {
        if (auto* refreshing = std::get_if<PageRefreshing>(&state)) {
            // The PageLoaded is built before the assignment destroys the state that `refreshing`
            // points into. The old rows stay on screen and the error text is not kept.
            state = PageLoaded{std::move(refreshing->old_rows)};
        } else if (auto* loading = std::get_if<PageLoading>(&state)) {
            state = PageFailed{error, loading->failures + 1};
        } else if (std::holds_alternative<PageLoadingStale>(state)) {
            pages_.erase(it);
        }
        return true;
    }

    // The fetch may have read values from before a change, so its rows are not used. Without an
    // entry, the page is asked for again by the next request_window that covers it. `state` refers
    // into the erased entry and must not be touched afterwards.
    if (std::holds_alternative<PageLoadingStale>(state)) {
        pages_.erase(it);
        return true;
    }
    auto* refreshing = std::get_if<PageRefreshing>(&state);
    // The page was marked again after this fetch began and has not been asked for since, so these
    // rows may be outdated.
    if (refreshing && !refreshing->requested) return false;
    if (std::holds_alternative<PageFailed>(state)) return false;

    PageSlots fresh(kGridPageSize);
    for (const auto& entry : *rows) {
        // Rows of other pages are skipped, which also keeps the slot index in range: for page 2,
        // position 412 goes to slot 12, while 399 would wrap below zero.
        if (entry.position / kGridPageSize != page) continue;
        fresh[entry.position - page * kGridPageSize] = entry.row;
    }
    if (refreshing) {
        refreshing->new_rows = std::move(fresh);
        promote_refreshed_pages();
    } else {
        state = PageLoaded{std::move(fresh)};
    }
    return true;
}

// All or nothing, so that the grid does not mix pages read before and after a change. One
// Refreshing page without new rows holds back all the others.
void RowPageCache::promote_refreshed_pages() {
    for (const auto& [index, state] : pages_) {
        const auto* refreshing = std::get_if<PageRefreshing>(&state);
        if (refreshing && !refreshing->new_rows) return;
    }
    for (auto& [index, state] : pages_) {
        if (auto* refreshing = std::get_if<PageRefreshing>(&state)) {
            state = PageLoaded{std::move(*refreshing->new_rows)};
        }
    }
}

void RowPageCache::reset_pages(std::size_t new_row_count) {
    // Answers still on their way carry the old number and fail the first check in
    // apply_page_answer, even if the same page has been requested again.
    ++page_generation_;
    pages_.clear();
    row_count_ = new_row_count;
}

// For a new count of 450 and the window [400, 650), low is 1, high is 4 and page_total is 3, so
// pages 1 and 2 stay. A count of 0 gives page_total 0 and drops every page.
void RowPageCache::mark_pages_for_refresh(std::size_t new_row_count, std::size_t start,
                                          std::size_t end, bool refresh) {
    const std::size_t first = start / kGridPageSize;
    const std::size_t low = first == 0 ? 0 : first - 1;
    const std::size_t high = (end == 0 ? 0 : end - 1) / kGridPageSize + 1;
    const std::size_t page_total = (new_row_count + kGridPageSize - 1) / kGridPageSize;
    std::erase_if(pages_, [&](const auto& entry) {
        return entry.first < low || entry.first > high || entry.first >= page_total;
    });
    row_count_ = new_row_count;
    if (!refresh) return;
    for (auto& [index, state] : pages_) {
        if (auto* loaded = std::get_if<PageLoaded>(&state)) {
            state = PageRefreshing{std::move(loaded->rows), std::nullopt, false};
        } else if (auto* refreshing = std::get_if<PageRefreshing>(&state)) {
            // New rows already fetched but not yet promoted belong to the earlier count, so they
            // are thrown away and the page waits to be requested again.
            refreshing->new_rows.reset();
            refreshing->requested = false;
        } else if (std::holds_alternative<PageLoading>(state)) {
            state = PageLoadingStale{};
        } else if (std::holds_alternative<PageFailed>(state)) {
            // A new count is a new chance: the page is asked for again from scratch.
            state = PageFailed{std::get<PageFailed>(state).error, 0};
        }
    }
}

// Null covers a page not held, one without rows to show and an empty slot alike; page_error tells
// a failed page apart. The pointer is good only until the page changes state or is dropped.
const GridRow* RowPageCache::row_at(std::size_t position) const {
    auto it = pages_.find(position / kGridPageSize);
    if (it == pages_.end()) return nullptr;
    const std::size_t slot = position % kGridPageSize;
    const PageSlots* slots = nullptr;
    if (const auto* loaded = std::get_if<PageLoaded>(&it->second)) {
        slots = &loaded->rows;
    } else if (const auto* refreshing = std::get_if<PageRefreshing>(&it->second)) {
        slots = &refreshing->old_rows;
    }
    if (slots == nullptr || slot >= slots->size() || !(*slots)[slot]) return nullptr;
    return &*(*slots)[slot];
}

GridRow* RowPageCache::row_at(std::size_t position) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is allowed because this overload runs on a non-const cache.
    return const_cast<GridRow*>(std::as_const(*this).row_at(position));
}

// A Loaded page needs no change, since it has no fetch on its way that could overwrite the local
// write.
void RowPageCache::mark_page_outdated(std::size_t position) {
    auto it = pages_.find(position / kGridPageSize);
    if (it == pages_.end()) return;
    if (std::holds_alternative<PageLoading>(it->second)) {
        it->second = PageLoadingStale{};
    } else if (auto* refreshing = std::get_if<PageRefreshing>(&it->second)) {
        refreshing->new_rows.reset();
        refreshing->requested = false;
    }
}

void RowPageCache::mark_loading_outdated() {
    for (auto& [index, state] : pages_) {
        if (std::holds_alternative<PageLoading>(state)) state = PageLoadingStale{};
    }
}

// A scan over the held pages, as there is no index by record id. Null means only that the row is
// not held, not that the record is gone.
GridRow* RowPageCache::find_row(const std::string& record_id) {
    for (auto& [index, state] : pages_) {
        PageSlots* slots = nullptr;
        if (auto* loaded = std::get_if<PageLoaded>(&state)) slots = &loaded->rows;
        if (auto* refreshing = std::get_if<PageRefreshing>(&state)) slots = &refreshing->old_rows;
        if (slots == nullptr) continue;
        for (auto& slot : *slots) {
            if (slot && slot->record_id == record_id) return &*slot;
        }
    }
    return nullptr;
}

const std::string* RowPageCache::page_error(std::size_t position) const {
    auto it = pages_.find(position / kGridPageSize);
    if (it == pages_.end()) return nullptr;
    const auto* failed = std::get_if<PageFailed>(&it->second);
    return failed ? &failed->error : nullptr;
}

bool RowPageCache::has_unrequested_refresh() const {
    return std::any_of(pages_.begin(), pages_.end(), [](const auto& entry) {
        const auto* refreshing = std::get_if<PageRefreshing>(&entry.second);
        return refreshing && !refreshing->requested;
    });
}

std::vector<std::string> RowPageCache::held_record_ids() const {
    std::vector<std::size_t> indexes;
    for (const auto& entry : pages_) indexes.push_back(entry.first);
    // The map has no order, so the page indexes are sorted first; slots within a page already
    // follow position.
    std::sort(indexes.begin(), indexes.end());
    std::vector<std::string> ids;
    for (std::size_t index : indexes) {
        const PageState& state = pages_.at(index);
        const PageSlots* slots = nullptr;
        if (const auto* loaded = std::get_if<PageLoaded>(&state)) slots = &loaded->rows;
        if (const auto* refreshing = std::get_if<PageRefreshing>(&state)) {
            slots = &refreshing->old_rows;
        }
        if (slots == nullptr) continue;
        for (const auto& slot : *slots) {
            if (slot) ids.push_back(slot->record_id);
        }
    }
    return ids;
}

}  // namespace zevadev::app
