/*
 * Finds an earlier paid call for a row and reads back its answer. The record's cells become row
 * inputs, an input is hashed into a paid call key, and the key is matched against stored attempts;
 * the attempt id found can then be given to read_attempt_answer. The finder treats its failures as
 * nothing found, while the reader reports them as errors.
 */
#include "zevadev/storage/integration/paid_call_lookups.hpp"

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/integration/paid_call_key.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

namespace {

// The attempts joined to their idempotency records by (workspace, provider, intent).
constexpr const char* kAttemptJoin =
    " FROM integration_attempts a JOIN integration_idempotency_records r ON r.workspace_id = "
    "a.workspace_id AND r.provider_id = a.provider_id AND r.intent_id = a.intent_id ";

}  // namespace

// Builds inputs through the general row builder with a span of one record. Without an installed
// catalog view the shape stays empty and the builder gets a null pointer.
std::vector<RowInput> row_paid_call_inputs(std::span<const model::Field> fields,
                                           const StoredRecord& record,
                                           const model::EnrichmentConfig& config) {
    RowRecord row{record.id, {}};
    for (const auto& [id, value] : record.cells) row.cells.emplace(id, value);
    std::optional<CatalogMethodShape> shape;
    if (const CatalogView* view = installed_catalog_view())
        shape = view->method_shape(config.provider_id, config.method_id);
    return build_row_inputs(fields, std::span<const RowRecord>(&row, 1), config.input_map,
                            shape ? &*shape : nullptr);
}

// An empty result covers a failed query or an invalid key as well as no match, so it does not
// prove that the call was never made.
std::optional<std::string> find_paid_attempt_for_row(sqlite3* db, std::string_view provider_id,
                                                     std::string_view config_hash,
                                                     std::string_view workspace_id,
                                                     const RowInput& row) {
    // No force salt is passed, so attempts stored under a salted key are not matched.
    auto parts = prepare_paid_call_key(provider_id, row.record_id, row.input, config_hash, std::nullopt);
    if (!parts) return std::nullopt;
    const std::string key = paid_call_key_text(*parts);
    if (model::is_blank(key)) return std::nullopt;
    // Both sides have to be complete: the attempt settled and its idempotency record succeeded. If
    // several match, the one finalized last is taken.
    auto st = Statement::prepare(db, std::string("SELECT a.id") + kAttemptJoin +
                                         "WHERE a.workspace_id = ?1 AND a.provider_id = ?2 AND "
                                         "a.paid_call_key = ?3 AND a.status = 'settled' AND "
                                         "r.status = 'succeeded' ORDER BY a.finalized_at DESC LIMIT 1");
    if (!st) return std::nullopt;
    if (!st->bind_text(1, workspace_id) || !st->bind_text(2, provider_id) || !st->bind_text(3, key))
        return std::nullopt;
    auto found = st->step();
    if (!found || !*found) return std::nullopt;
    return st->text(0);
}

// Looks the attempt up by id alone, without testing its status. The join is an inner one, so an
// attempt with no idempotency record gives no row and is reported as an invalid id.
std::expected<AttemptResponse, StorageError> read_attempt_answer(sqlite3* db,
                                                                 std::string_view attempt_id) {
    if (model::is_blank(attempt_id)) return std::unexpected(StorageError::empty_value("attempt id"));
    auto st = Statement::prepare(db, std::string("SELECT a.provider_id, r.response_json, r.http_status") +
                                         kAttemptJoin + "WHERE a.id = ?1");
    if (!st || !st->bind_text(1, attempt_id)) return std::unexpected(StorageError::storage_failed());
    auto row = st->step();
    if (!row) return std::unexpected(StorageError::storage_failed());
    if (!*row) return std::unexpected(StorageError::invalid_value("attempt id"));
    AttemptResponse out;
    out.provider_id = st->text(0);
    auto text = st->optional_text(1);
    // An absent response and one that does not parse give the same error.
    if (!text) return std::unexpected(StorageError::invalid_value("attempt response"));
    auto parsed = platform::json::parse(*text);
    if (!parsed) return std::unexpected(StorageError::invalid_value("attempt response"));
    out.response = std::move(*parsed);
    // A null status is allowed and leaves http_status at its default.
    if (!st->is_null(2)) {
        const std::int64_t status = st->int64(2);
        // Tested before the cast to 16 bits, which would turn 65536 into 0.
        if (status < 0 || status > 65535) return std::unexpected(StorageError::invalid_value("http status"));
        out.http_status = static_cast<std::uint16_t>(status);
    }
    return out;
}

}  // namespace zevadev::storage
