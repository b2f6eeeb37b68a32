/*
 * Reads the stored answer of one attempt, checking the form of the id first so that a malformed
 * one is refused as an invalid value before the store's connection is used.
 */
#include "zevadev/storage/integration/attempt_response.hpp"

#include "zevadev/model/ids.hpp"
#include "zevadev/storage/integration/paid_call_lookups.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using model::StorageError;

std::expected<AttemptResponse, StorageError> read_attempt_response(const StoreHandle& store,
                                                                   std::string_view attempt_id) {
    if (!model::is_valid_identifier(attempt_id)) {
        return std::unexpected(StorageError::invalid_value("attempt id"));
    }
    return read_attempt_answer(store.connection(), attempt_id);
}

}  // namespace zevadev::storage
