#include "zevadev/desktop_runtime/table/paste.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <set>

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::FieldType;
using model::StorageError;

constexpr std::size_t kScopeFieldIds = 64;
constexpr std::size_t kScopeRecordIds = 32;

struct StatementCloser {
    void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

bool bind_param(sqlite3_stmt* st, int index, const query::SqlParam& param) {
    if (const auto* t = std::get_if<query::SqlText>(&param)) {
        return sqlite3_bind_text(st, index, t->value.data(), static_cast<int>(t->value.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    }
    if (const auto* r = std::get_if<query::SqlReal>(&param)) {
        return sqlite3_bind_double(st, index, r->value) == SQLITE_OK;
    }
    return sqlite3_bind_int64(st, index, std::get<query::SqlInteger>(param).value) == SQLITE_OK;
}

// Relative dates of the view's filter resolve in the workspace's zone and week.
std::expected<query::RelativeDateContext, StorageError> paste_clock(
    const storage::StoreHandle& store) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(std::move(now.error()));
    auto settings = storage::read_regional_settings(store);
    if (!settings) return std::unexpected(std::move(settings.error()));
    query::RelativeDateContext clock;
    clock.now_utc_ms = *now;
    clock.zone = model::find_time_zone(settings->time_zone).value_or(model::TimeZone());
    switch (settings->week_start) {
        case model::WeekStart::Monday:
            clock.week_start = 1;
            break;
        case model::WeekStart::Sunday:
            clock.week_start = 7;
            break;
        case model::WeekStart::Saturday:
            clock.week_start = 6;
            break;
    }
    return clock;
}

bool skipped_kind(const FieldType& type) {
    return type.kind() == FieldType::Kind::Formula || type.kind() == FieldType::Kind::Enrichment;
}

}  // namespace

PastedGrid parse_pasted_text(std::string_view text) {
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
            if (c != '"') {
                cell.push_back(c);
                continue;
            }
            if (i + 1 < text.size() && text[i + 1] == '"') {
                cell.push_back('"');
                ++i;
                continue;
            }
            quoted = false;  // the next character, if any, follows the rules outside quotes
            continue;
        }
        if (c == '\t') {
            end_cell();
        } else if (c == '\n') {
            end_row();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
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
    end_row();
    return grid;
}

std::expected<std::vector<std::string>, StorageError> resolve_paste_targets(
    const storage::StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort, std::int64_t start_position, std::size_t limit) {
    if (start_position < 0) return std::unexpected(StorageError::invalid_value("offset"));
    limit = std::min(limit, kMaxPasteRows);
    const bool by_position = query::filter_group_is_empty(filter.root) && sort.empty();

    query::CompiledViewQuery compiled;
    if (!by_position) {
        auto fields = storage::load_table_fields(store.connection(), table_id);
        if (!fields) return std::unexpected(std::move(fields.error()));
        auto clock = paste_clock(store);
        if (!clock) return std::unexpected(std::move(clock.error()));
        auto query = query::compile_view_query(filter, sort, *fields, *clock);
        if (!query) return std::unexpected(std::move(query.error()));
        compiled = std::move(*query);
    }
    std::string sql = "SELECT r.id FROM local_records r ";
    if (by_position) {
        // Positions are dense, so the position is the view's row number.
        sql += "WHERE r.table_id = ?1 AND r.position >= ?2 ORDER BY r.position, r.id LIMIT ?3";
    } else {
        sql += compiled.join + " WHERE r.table_id = ?";
        if (!compiled.filter.sql.empty()) sql += " AND (" + compiled.filter.sql + ")";
        sql += " ORDER BY " + compiled.order_by + " LIMIT ? OFFSET ?";
    }
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &raw, nullptr);
    StatementPtr st(raw);
    if (rc != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc));
    int index = 1;
    bool bound =
        sqlite3_bind_text(st.get(), index++, table_id.data(), static_cast<int>(table_id.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK;
    const auto count = static_cast<sqlite3_int64>(limit);
    if (by_position) {
        bound = bound && sqlite3_bind_int64(st.get(), index++, start_position) == SQLITE_OK;
        bound = bound && sqlite3_bind_int64(st.get(), index++, count) == SQLITE_OK;
    } else {
        for (const auto& p : compiled.filter.params)
            bound = bound && bind_param(st.get(), index++, p);
        for (const auto& p : compiled.order_params)
            bound = bound && bind_param(st.get(), index++, p);
        bound = bound && sqlite3_bind_int64(st.get(), index++, count) == SQLITE_OK;
        bound = bound && sqlite3_bind_int64(st.get(), index++, start_position) == SQLITE_OK;
    }
    if (!bound) return std::unexpected(model::storage_failed_from_sqlite(SQLITE_RANGE));
    std::vector<std::string> ids;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        ids.emplace_back(text ? text : "");
    }
    if (rc != SQLITE_DONE) return std::unexpected(model::storage_failed_from_sqlite(rc));
    return ids;
}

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
            if (!*value) ++not_fitting;
            changes.push_back({(*targets)[i], field->id, value->value_or(model::CellValue())});
            pasted.emplace_back(field->id, cell_text);
        }
    }
    if (changes.empty() || changes.size() > kMaxPasteCells) {
        return std::unexpected(StorageError::invalid_value("paste"));
    }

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

std::string paste_not_fitting_text(std::size_t count) {
    if (count == 0) return {};
    if (count == 1) return "1 value didn't fit its field and was left empty.";
    return std::to_string(count) + " values didn't fit their fields and were left empty.";
}

}  // namespace zevadev::desktop_runtime
