#include "zevadev/storage/integration/attempt_response.hpp"

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using model::StorageError;

std::expected<AttemptResponse, StorageError> read_attempt_response(const StoreHandle& store,
                                                                   std::string_view attempt_id) {
    if (!model::is_valid_identifier(attempt_id)) {
        return std::unexpected(StorageError::invalid_value("attempt id"));
    }
    auto st = detail::Statement::prepare(
        store.connection(),
        "SELECT a.provider_id, r.response_json, r.http_status FROM integration_attempts a "
        "JOIN integration_idempotency_records r ON r.workspace_id = a.workspace_id "
        "AND r.provider_id = a.provider_id AND r.intent_id = a.intent_id WHERE a.id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, attempt_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::invalid_value("attempt id"));
    AttemptResponse out;
    out.provider_id = st->text(0);
    auto text = st->optional_text(1);
    if (!text) return std::unexpected(StorageError::invalid_value("attempt response"));
    auto parsed = platform::json::parse(*text);
    if (!parsed) return std::unexpected(StorageError::invalid_value("attempt response"));
    out.response = std::move(*parsed);
    if (!st->is_null(2)) {
        const std::int64_t status = st->int64(2);
        if (status < 0 || status > 65535) {
            return std::unexpected(StorageError::invalid_value("http status"));
        }
        out.http_status = static_cast<std::uint16_t>(status);
    }
    return out;
}

}  // namespace zevadev::storage
