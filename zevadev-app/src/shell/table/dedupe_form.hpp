#pragma once

// The table's standing deduplication settings form ("Deduplicate…"): the match keys in order,
// the kept row and whether new rows keep being matched; a preview of the duplicates already in
// the table, and a save that stores the settings, optionally removes those duplicates and then
// prepares the new-row checks in batches while the form shows a progress line.
//
// Design notes
// - The match rows are fixed at opening: the suggested tiers, one row per candidate field, then
//   the saved tiers not offered yet.
// - A preview (and the removal it offers) is kept with the request it was made for; "Also
//   remove" is offered only while the form still asks exactly that.
// - Once the settings are stored, the form adopts them as its saved settings even when the
//   removal or a preparation batch then fails: a retry does not try to store them again (the
//   store would refuse an unchanged setting), and the failure says they were saved.
// - The modal closes by its own handle.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/field_type_json.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

namespace dedupe {

struct MatchRow {
    std::vector<std::string> field_ids;
    std::string label;
    bool included = false;
};

}  // namespace dedupe

// The rows under "Match rows by, in order".
std::vector<dedupe::MatchRow> build_match_rows(const std::vector<model::Field>& fields,
                                               const std::optional<model::TableDedupe>& saved);
// The included rows' tiers, in row order.
std::vector<std::vector<std::string>> match_tiers(const std::vector<dedupe::MatchRow>& rows);
// What Save would store; none when nothing is to change.
std::optional<model::TableDedupe> settings_change(const std::vector<dedupe::MatchRow>& rows,
                                                  const std::optional<model::TableDedupe>& saved,
                                                  bool keep_deduplicating, bool keep_newest);
// "Getting new-row checks ready: {}%": 100 for a total of 0.
std::uint64_t progress_percent(std::uint64_t total, std::uint64_t remaining);

// Loads the table's name, fields and settings in the background, then opens
// "table-dedupe-modal"; a failed load goes to the table's error banner.
void open_table_dedupe_form(Shell& shell, const std::string& table_id, ui::Window& window);

}  // namespace zevadev::app
