/*
 * Works out which enrichment columns a table run covers, in what order and over how many rows, and
 * refuses runs that cannot be made locally. plan_table_run validates the mode, loads the table,
 * orders the columns, counts the rows and then checks the providers; plan_import_run_columns does
 * the same without a row count and returns only column ids. Both stop at the first error, so no
 * partial plan is returned, and neither one starts a run.
 */
#include "zevadev/desktop_runtime/enrichment/table_run_plan.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "zevadev/formula/compute.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

namespace json = platform::json;
namespace kit = connector_kit;
using model::StorageError;

std::expected<storage::TableDefinition, StorageError> read_table(const storage::StoreHandle& store,
                                                                 std::string_view table_id) {
    auto table = storage::load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    // An absent table loads without a storage error, so it is turned into one here and callers
    // need only one check.
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    return std::move(**table);
}

std::vector<std::string> enrichment_columns(const storage::TableDefinition& table) {
    std::vector<std::string> ids;
    for (const auto& field : table.fields) {
        if (field.field_type.if_enrichment() != nullptr) ids.push_back(field.id);
    }
    return ids;
}

// The pointer refers into table.fields, so it is valid only while that table lives and its fields
// are not changed.
const model::Field* find_field(const storage::TableDefinition& table, std::string_view id) {
    auto it = std::find_if(table.fields.begin(), table.fields.end(),
                           [&](const model::Field& f) { return f.id == id; });
    return it == table.fields.end() ? nullptr : &*it;
}

// The config is written as JSON and parsed back so that the fingerprint is taken from a JSON
// value. If the text does not parse, the fingerprint is empty and planning goes on.
std::string configuration_fingerprint(const model::EnrichmentConfig& config) {
    std::string text;
    model::write_enrichment_config(text, config);
    auto value = json::parse(text);
    return value ? model::fingerprint_json(*value, model::kEnrichmentConfigTag) : std::string();
}

}  // namespace

std::expected<void, StorageError> check_local_provider(const storage::StoreHandle& store,
                                                       const kit::ProviderCatalog& catalog,
                                                       std::string_view provider,
                                                       std::string_view method) {
    // The catalog checks come before the workspace read, so an unknown or disallowed method is
    // reported without touching the store.
    if (catalog.find_method(provider, method) == nullptr) {
        return std::unexpected(StorageError::invalid_value("provider"));
    }
    if (!catalog.method_allowed(provider, method)) {
        return std::unexpected(StorageError::invalid_value("provider cloud only"));
    }
    auto mode = storage::read_workspace_data_mode(store.connection());
    if (!mode) return std::unexpected(mode.error());
    // A workspace with no stored mode passes; only a stored mode other than local_only is refused.
    if (*mode && (*mode)->mode != storage::DataMode::local_only) {
        return std::unexpected(StorageError::invalid_value("provider_http_cloud_mode_no_local_egress"));
    }
    return {};
}

// Row numbers in a range start at 1 and include both ends. With 10 rows, a range of 3 to 20 ends
// at 10, giving 11 - 3 = 8 rows, while a range starting at 12 covers none.
std::uint64_t rows_covered_by_run_mode(std::uint64_t n, const EnrichmentRunMode& mode) {
    namespace rm = model::run_mode;
    if (const auto* first = std::get_if<rm::First>(&mode.mode)) return std::min(n, first->count);
    if (const auto* range = std::get_if<rm::Range>(&mode.mode)) {
        const std::uint64_t end = std::min(n, range->end);
        // Adding 1 to the largest 64-bit value would wrap to 0 and make the range look empty, so
        // that value is kept as it is.
        const std::uint64_t past_end = end == std::numeric_limits<std::uint64_t>::max() ? end : end + 1;
        const std::uint64_t start = std::max<std::uint64_t>(range->start, 1);
        return past_end > start ? past_end - start : 0;
    }
    if (std::holds_alternative<rm::All>(mode.mode)) return n;
    // The remaining modes count as one row in a table that has rows. Whether a named record exists
    // is not checked here.
    return n > 0 ? 1 : 0;
}

// Checks the shape of the request without looking at the table: a count of at least 1, a range
// that starts at 1 or later and does not run backwards, and a well-formed record id. Other modes
// pass.
std::expected<void, StorageError> validate_table_run_mode(const EnrichmentRunMode& mode) {
    namespace rm = model::run_mode;
    if (const auto* first = std::get_if<rm::First>(&mode.mode); first && first->count < 1) {
        return std::unexpected(StorageError::invalid_value("enrichment run range"));
    }
    if (const auto* range = std::get_if<rm::Range>(&mode.mode);
        range && (range->start < 1 || range->end < range->start)) {
        return std::unexpected(StorageError::invalid_value("enrichment run range"));
    }
    if (const auto* record = std::get_if<rm::Record>(&mode.mode);
        record && !model::is_valid_identifier(record->record_id)) {
        return std::unexpected(StorageError::invalid_value("record"));
    }
    return {};
}

std::expected<TableRunPlan, StorageError> plan_table_run(storage::GuardedStore& store,
                                                         const kit::ProviderCatalog& catalog,
                                                         std::string_view table_id,
                                                         const std::optional<std::string>& focus,
                                                         const EnrichmentRunMode& mode, bool force) {
    if (auto ok = validate_table_run_mode(mode); !ok) return std::unexpected(ok.error());
    // Held until the plan is returned, so the fields, the row count and the data mode are read
    // without another holder of this mutex writing in between.
    std::lock_guard lock(store.mutex);
    const storage::StoreHandle& handle = store.writer;
    auto table = read_table(handle, table_id);
    if (!table) return std::unexpected(table.error());

    std::vector<std::string> chosen;
    if (focus) {
        // A focused column brings along the enrichment columns it depends on. It is added itself
        // only if that list lacks it, which avoids planning it twice.
        chosen = formula::upstream_enrichment_columns(table->fields, *focus);
        if (std::find(chosen.begin(), chosen.end(), *focus) == chosen.end()) chosen.push_back(*focus);
    } else {
        chosen = enrichment_columns(*table);
    }
    auto order = formula::plan_enrichment_run_order(table->fields, chosen);
    if (!order) return std::unexpected(order.error());
    // Nothing to run is an error, so a returned plan has at least one column.
    if (order->empty()) return std::unexpected(StorageError::invalid_value("enrichment column"));

    auto count = storage::table_record_count(handle.connection(), table->id);
    if (!count) return std::unexpected(count.error());
    const std::uint64_t rows = rows_covered_by_run_mode(static_cast<std::uint64_t>(*count), mode);

    TableRunPlan plan;
    plan.table_id = table->id;
    plan.focus_column_id = focus;
    plan.run_mode = mode;
    plan.force = force;
    // A set, so a provider and method shared by several columns are checked once after the loop.
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& step : *order) {
        const model::Field* field = find_field(*table, step.column_id);
        const model::EnrichmentConfig* config =
            field != nullptr ? field->field_type.if_enrichment() : nullptr;
        // This also catches a focus id that names no enrichment column: it has no config, so the
        // plan is refused.
        if (config == nullptr || config->provider_id.empty() || config->method_id.empty()) {
            return std::unexpected(StorageError::invalid_value("enrichment column"));
        }
        // The fingerprint records the configuration as it was at planning time. The row count is
        // the same for each column.
        plan.columns.push_back(ColumnRunPlan{step.column_id, field->label, config->provider_id,
                                             configuration_fingerprint(*config), rows});
        pairs.emplace(config->provider_id, config->method_id);
    }
    // Dividing first detects a product too large for 64 bits, and the test on rows avoids a
    // division by zero. With 40 rows and 3 columns the total is 120.
    if (rows != 0 && plan.columns.size() > std::numeric_limits<std::uint64_t>::max() / rows) {
        return std::unexpected(StorageError::invalid_value("record count"));
    }
    plan.total = rows * plan.columns.size();
    for (const auto& [provider, method] : pairs) {
        if (auto ok = check_local_provider(handle, catalog, provider, method); !ok) {
            return std::unexpected(ok.error());
        }
    }
    return plan;
}

// Takes no lock itself, unlike plan_table_run, and ignores the last argument, so the size of the
// import does not affect the result.
std::expected<std::vector<std::string>, StorageError> plan_import_run_columns(
    const storage::StoreHandle& store, const kit::ProviderCatalog& catalog,
    std::string_view table_id, std::uint64_t) {
    auto table = read_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    const std::vector<std::string> columns = enrichment_columns(*table);
    if (columns.empty()) return std::unexpected(StorageError::invalid_value("enrichment column"));
    auto order = formula::plan_enrichment_run_order(table->fields, columns);
    if (!order) return std::unexpected(order.error());
    std::vector<std::string> ids;
    std::set<std::pair<std::string, std::string>> checked;
    for (const auto& step : *order) {
        const model::Field* field = find_field(*table, step.column_id);
        const model::EnrichmentConfig* config =
            field != nullptr ? field->field_type.if_enrichment() : nullptr;
        if (config == nullptr) return std::unexpected(StorageError::invalid_value("enrichment column"));
        // The insertion reports true only for a pair not seen before, so the provider check, with
        // its workspace read, is not repeated for columns that share a method.
        if (checked.emplace(config->provider_id, config->method_id).second) {
            if (auto ok = check_local_provider(store, catalog, config->provider_id, config->method_id); !ok) {
                return std::unexpected(ok.error());
            }
        }
        // Ids are added in run order, which may differ from the order of the table's fields.
        ids.push_back(step.column_id);
    }
    return ids;
}

}  // namespace zevadev::desktop_runtime::enrichment
