/*
 * Checks the options of an enrichment run and supplies small helpers for paid call keys,
 * credential choice and blank text. The functions are independent of each other and keep no state.
 */
#include "zevadev/model/run_mode.hpp"

#include <set>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

namespace {

constexpr std::uint64_t kMaxRangeEnd = 9'223'372'036'854'775'808ull;  // end - 1 fits an i64

}  // namespace

// Mode limits come first, then the predicate, then the record list, and the first failure is
// returned. All has no limits of its own.
std::expected<void, StorageError> validate_enrichment_run_mode(
    const EnrichmentRunOptions& options) {
    const auto range_error = [] {
        return std::unexpected(StorageError::invalid_value("enrichment run range"));
    };
    const auto& mode = options.mode.mode;
    if (const auto* first = std::get_if<EnrichmentRunMode::First>(&mode)) {
        if (first->count < 1) return range_error();
    } else if (const auto* range = std::get_if<EnrichmentRunMode::Range>(&mode)) {
        // Start counts from 1 and may equal end: 1 to 1 passes, 0 to 5 and 5 to 4 do not.
        if (range->start < 1 || range->end < range->start || range->end > kMaxRangeEnd)
            return range_error();
    } else if (const auto* record = std::get_if<EnrichmentRunMode::Record>(&mode)) {
        if (!is_valid_identifier(record->record_id))
            return std::unexpected(StorageError::invalid_value("record"));
    }
    // A predicate is refused in each mode, whatever its value.
    if (options.predicate_id)
        return std::unexpected(StorageError::invalid_value("enrichment run predicate"));
    if (options.record_ids) {
        const auto records_error = [] {
            return std::unexpected(StorageError::invalid_value("enrichment run records"));
        };
        const auto& ids = *options.record_ids;
        // An explicit list goes only with All and must hold 1 to 100 ids.
        if (!std::holds_alternative<EnrichmentRunMode::All>(mode)) return records_error();
        if (ids.empty() || ids.size() > 100) return records_error();
        // Holds views into the strings of options, which outlive it. A failed insert reveals a
        // duplicate, and that rejects the whole list.
        std::set<std::string_view> seen;
        for (const std::string& id : ids)
            if (!is_valid_identifier(id) || !seen.insert(id).second) return records_error();
    }
    return {};
}

// Equal inputs give an identical string because the field order is fixed. write_string quotes and
// escapes each part, so neighbouring values cannot run together. Renaming or reordering fields
// would change the key for the same call.
std::string build_paid_call_key(std::string_view provider_id, std::string_view record_id,
                                std::string_view input_hash, std::string_view config_hash) {
    namespace json = platform::json;
    std::string out = "{\"provider_id\":";
    json::write_string(provider_id, out);
    out += ",\"record_id\":";
    json::write_string(record_id, out);
    out += ",\"input_hash\":";
    json::write_string(input_hash, out);
    out += ",\"config_hash\":";
    json::write_string(config_hash, out);
    out += '}';
    return out;
}

// The explicit id wins, then the config's own, then that of its custom HTTP part. Only presence is
// tested, so an explicit empty string still takes precedence.
std::optional<std::string> effective_credential_id(const EnrichmentConfig& config,
                                                   const std::optional<std::string>& explicit_id) {
    if (explicit_id) return explicit_id;
    if (config.credential_id) return config.credential_id;
    if (config.custom_http && config.custom_http->credential_id)
        return config.custom_http->credential_id;
    return std::nullopt;
}

// Trimming is used just for the test: "  x " is returned with its spaces. The result views the
// caller's text, which must outlive it.
std::expected<std::string_view, StorageError> non_blank_text(const char* label,
                                                             std::string_view text) {
    if (trim_white_space(text).empty()) return std::unexpected(StorageError::empty_value(label));
    return text;
}

}  // namespace zevadev::model
