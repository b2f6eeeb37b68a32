/*
 * Turns pasted tab-separated text into cell writes on a table, in the order given by the caller's
 * filter and sort. The text becomes a grid, the grid's row count sets how many record ids are
 * looked up from the start position, and each grid cell is paired with the record of its row and
 * the field of its column. Converted values are collected first and then written as one batch
 * under one commit, so a failed lookup or conversion returns before any cell is written.
 */
#include "zevadev/desktop_runtime/table/paste.hpp"

#include <algorithm>
#include <set>

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/record_paging.hpp"
#include "zevadev/storage/reads/view_window.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::FieldType;
using model::StorageError;

// These caps shorten only the id lists in the commit's scope; the row and cell counts in its
// summary are taken from the full batch.
constexpr std::size_t kScopeFieldIds = 64;
constexpr std::size_t kScopeRecordIds = 32;

// Columns of these kinds take no pasted value. A skipped column still uses up its place in the
// grid, so the columns to its right stay aligned with their fields.
bool skipped_kind(const FieldType& type) {
    return type.kind() == FieldType::Kind::Formula || type.kind() == FieldType::Kind::Enrichment;
}

}  // namespace

// Works as a small state machine with one flag for being inside quotes and one for the start of a
// cell. Empty text, or a single line break, gives an empty grid, while two line breaks give two
// rows of one empty cell each.
PastedGrid parse_pasted_text(std::string_view text) {
    // One final line break ends the last row instead of starting another, so "a\tb\r\n" is one row
    // of two cells. The newline has to go first, because the carriage return stands before it.
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    PastedGrid grid;
    if (text.empty()) return grid;

    std::vector<std::string> row;
    std::string cell;
    bool at_start = true;  // nothing appended and no quote opened yet
    bool quoted = false;
    auto end_cell = [&] {
        row.push_back(std::move(cell));
        // A moved-from string has no guaranteed content, so it is cleared before the next cell is
        // built in it.
        cell.clear();
        at_start = true;
    };
    auto end_row = [&] {
        end_cell();
        grid.push_back(std::move(row));
        row.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Tabs and line breaks inside quotes are cell text, which lets one cell span several
            // lines.
            if (c != '"') {
                cell.push_back(c);
                continue;
            }
            // A doubled quote inside quotes stands for one quote character: "a""b" gives a"b.
            if (i + 1 < text.size() && text[i + 1] == '"') {
                cell.push_back('"');
                ++i;
                continue;
            }
            // The start flag stays false after the closing quote, so later quotes in the same cell
            // are plain text: "a"b"c gives ab"c.
            quoted = false;  // the next character, if any, follows the rules outside quotes
            continue;
        }
        if (c == '\t') {
            end_cell();
        } else if (c == '\n') {
            end_row();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // A carriage return and newline pair is one row break, hence the extra step of the
            // index. A carriage return without a newline after it stays in the cell.
            end_row();
            ++i;
        } else if (c == '"' && at_start) {
            quoted = true;
            at_start = false;
        } else {
            cell.push_back(c);
            at_start = false;
        }
    }
    // The last row has no line break left to close it. An unclosed quote also ends here, with the
    // rest of the text in one cell.
    end_row();
    return grid;
}

// Returns record ids in display order, and fewer than the limit when the rows run out; it adds no
// records.
std::expected<std::vector<std::string>, StorageError> resolve_paste_targets(
    const storage::StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort, std::int64_t start_position, std::size_t limit) {
    if (start_position < 0) return std::unexpected(StorageError::invalid_value("offset"));
    limit = std::min(limit, kMaxPasteRows);
    std::vector<std::string> ids;
    if (limit == 0) return ids;
    auto fields = storage::load_table_fields(store.connection(), table_id);
    if (!fields) return std::unexpected(std::move(fields.error()));
    // Without a filter or sort the plain position order is the display order, so the query window
    // is needed only when one of them is set.
    const bool by_position = query::filter_group_is_empty(filter.root) && sort.empty();
    storage::QueryStore query_store(store);
    const std::optional<std::vector<std::string>> no_cells = std::vector<std::string>{};
    // Pages of ids only, from the start position on through the pages' cursors.
    storage::PageStart start = storage::PageStart::at(start_position);
    while (ids.size() < limit) {
        const std::uint64_t wanted =
            std::min<std::uint64_t>(limit - ids.size(), storage::kMaxPageSize);
        auto page = by_position ? storage::page_records_by_position(query_store, table_id, wanted,
                                                                    start, no_cells, *fields)
                                : storage::query_window(query_store, table_id, filter, sort, wanted,
                                                        start, no_cells, *fields);
        if (!page) return std::unexpected(std::move(page.error()));
        for (auto& row : page->rows) ids.push_back(std::move(row.record.id));
        // The check for an empty page matters because such a page adds no ids, and the loop
        // condition alone would not end.
        if (!page->has_next || !page->next_cursor || page->rows.empty()) break;
        start = storage::PageStart::after(std::move(*page->next_cursor));
    }
    if (ids.size() > limit) ids.resize(limit);
    return ids;
}

// The written area is the overlap of the grid, the records found and the target fields: a grid of
// 4 rows by 3 columns over 2 records and 3 writable fields changes 6 cells. A short row leaves the
// cells past its end untouched.
std::expected<PasteResult, StorageError> paste_into_table(
    const storage::StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort, std::int64_t start_position,
    const std::vector<std::string>& target_field_ids, std::string_view text) {
    const PastedGrid grid = parse_pasted_text(text);
    auto targets =
        resolve_paste_targets(store, table_id, filter, sort, start_position, grid.size());
    if (!targets) return std::unexpected(std::move(targets.error()));
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    auto fields = storage::load_table_fields(store.connection(), table_id);
    if (!fields) return std::unexpected(std::move(fields.error()));
    auto settings = storage::read_regional_settings(store);
    if (!settings) return std::unexpected(std::move(settings.error()));

    // The conversion of each target column, prepared once.
    std::vector<const model::Field*> target_fields;
    std::vector<FieldType> input_types;
    for (const auto& id : target_field_ids) {
        auto it = std::find_if(fields->begin(), fields->end(),
                               [&](const model::Field& f) { return f.id == id; });
        target_fields.push_back(it == fields->end() ? nullptr : &*it);
        input_types.push_back(it == fields->end()
                                  ? FieldType::text()
                                  : model::apply_regional_defaults(it->field_type, *settings));
    }

    std::vector<storage::CellWriteItem> changes;
    std::vector<std::pair<std::string, std::string>> pasted;
    std::size_t not_fitting = 0;
    const std::size_t rows = std::min(grid.size(), targets->size());
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t cells = std::min(grid[i].size(), target_field_ids.size());
        for (std::size_t j = 0; j < cells; ++j) {
            const model::Field* field = target_fields[j];
            if (field == nullptr) return std::unexpected(StorageError::invalid_value("field"));
            if (skipped_kind(field->field_type)) continue;
            const std::string& cell_text = grid[i][j];
            auto value = model::coerce_input_to_cell(cell_text, input_types[j]);
            if (!value) return std::unexpected(std::move(value.error()));
            // An outer error stops the paste, while an empty inner optional means the text does
            // not fit the type. The misfit is counted and a default cell value is written in its
            // place.
            if (!*value) ++not_fitting;
            changes.push_back({(*targets)[i], field->id, value->value_or(model::CellValue())});
            pasted.emplace_back(field->id, cell_text);
        }
    }
    // Empty text ends up here too, since no rows means no changes. Skipped columns do not count
    // towards the cell limit.
    if (changes.empty() || changes.size() > kMaxPasteCells) {
        return std::unexpected(StorageError::invalid_value("paste"));
    }

    // Several cells of one record count as one updated row, so 2 records by 3 fields gives 2 rows
    // and 6 cells.
    const std::set<std::string> records = storage::distinct_record_ids(changes);
    storage::CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids.assign(
        target_field_ids.begin(),
        target_field_ids.begin() +
            static_cast<std::ptrdiff_t>(std::min(target_field_ids.size(), kScopeFieldIds)));
    scope.record_sample_ids = storage::first_ids(records, kScopeRecordIds);
    storage::CommitSummary summary;
    summary.rows_updated = records.size();
    summary.cells_updated = changes.size();
    summary.outcomes_empty = not_fitting;
    auto commit = storage::prepare_desktop_commit(store, false, "Paste",
                                                  storage::CommitKind::manual_edit_batch,
                                                  std::move(scope), std::move(summary), false);
    if (!commit) return std::unexpected(std::move(commit.error()));
    auto written = storage::write_cells(store, store.workspace_id(), table_id, changes, *commit,
                                        std::nullopt, false);
    if (!written) return std::unexpected(std::move(written.error()));

    // The pairs carry the text as it was pasted, not the converted values.
    return PasteResult{commit->id, *written, storage::json_text_fields(*fields, pasted),
                       not_fitting};
}

std::expected<PasteResult, CommandError> paste_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    query::FilterSpec filter, std::vector<query::SortKey> sort, std::int64_t start_position,
    std::vector<std::string> target_field_ids, std::string text) {
    return run_command(workspace, access, WorkspaceCapability::Edit,
                       [&](const storage::StoreHandle& store) {
                           return paste_into_table(store, table_id, filter, sort, start_position,
                                                   target_field_ids, text);
                       });
}

// Zero gives an empty string, and one has its own singular wording.
std::string paste_not_fitting_text(std::size_t count) {
    if (count == 0) return {};
    if (count == 1) return "1 value didn't fit its field and was left empty.";
    return std::to_string(count) + " values didn't fit their fields and were left empty.";
}

}  // namespace zevadev::desktop_runtime
