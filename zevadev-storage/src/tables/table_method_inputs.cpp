// The table method runner's forms of the typed requests read from a column's input bindings.

#include <algorithm>
#include <cstdint>

#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/table_methods.hpp"
#include "zevadev/storage/tables/table_send.hpp"
#include "zevadev/storage/integration/write_back_request.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;
template <class T>
using Result = std::expected<T, StorageError>;


// Field ids are passed on as read; whether the value field exists is checked by run_table_method.
// Clamping keeps an oversized limit large: 4294967296 becomes 4294967295, while a bare cast to 32
// bits would wrap it to 0.
std::expected<FindRowsColumnInputs, StorageError> read_find_rows_inputs(const model::InputMap& inputs) {
    auto request = read_find_request(inputs);
    if (!request) return std::unexpected(request.error());
    FindRowsColumnInputs out;
    out.value_field_id = std::move(request->value_field);
    out.lookup.target_table_id = std::move(request->target_table);
    out.lookup.target_field_id = std::move(request->target_field);
    out.lookup.return_field_ids = std::move(request->return_fields);
    // A limit past 32 bits stays out of range: the lookup refuses it.
    out.lookup.limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(request->limit, UINT32_MAX));
    return out;
}

// The request reader takes a whole EnrichmentConfig, so one is built with just the two members set
// here, the method id and the inputs. Its errors are returned unchanged.
std::expected<SendInputs, StorageError> read_write_back_inputs(std::string_view method_id,
                                                               const model::InputMap& inputs) {
    model::EnrichmentConfig config;
    config.method_id = std::string(method_id);
    config.input_map = inputs;
    auto request = read_send_request(config);
    if (!request) return std::unexpected(request.error());
    SendInputs out;
    // Set from the presence of a list source, before its parts are moved out below.
    out.list = request->list_source.has_value();
    out.target_table_id = std::move(request->target_table);
    // Keeps the order of the mappings and moves both ends out of the request, which is not read
    // for them again.
    for (auto& [from, to] : request->mappings) out.mapping.push_back({std::move(from), std::move(to)});
    out.overwrite = request->fill_empty ? OverwriteMode::fill_empty : OverwriteMode::supplied;
    out.match_field = std::move(request->match_field);
    if (request->list_source) {
        out.list_field_id = std::move(request->list_source->first);
        // An empty path is not copied, so list_path keeps its initial state and the list field
        // stands alone.
        if (!request->list_source->second.empty()) out.list_path = std::move(request->list_source->second);
    }
    out.item_key_paths = std::move(request->item_keys);
    return out;
}

}  // namespace zevadev::storage
