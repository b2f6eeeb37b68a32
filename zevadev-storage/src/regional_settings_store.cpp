/*
 * Keeps regional overrides as one compact JSON value under a single metadata key. Writing
 * validates first and stores the normalised form; reading passes the stored text through the same
 * validation and hands the result to model::effective_regional_settings. A stored value that
 * cannot be used counts as nothing set, so a read fails only when the metadata itself cannot be
 * read.
 */
#include "zevadev/storage/regional_settings_store.hpp"

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/store_metadata.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;

namespace {

constexpr const char* settings_key = "regional_settings_v1";

bool all_unset(const model::RegionalOverrides& s) {
    return !s.time_zone && !s.currency && !s.week_start && !s.date_order && !s.number_format;
}

// The stored overrides, or nothing set when the value is unusable.
model::RegionalOverrides stored_overrides(const std::string& text) {
    json::ParseOptions options;
    options.duplicate_keys = json::DuplicateKeys::Reject;
    auto parsed = json::parse(text, options);
    if (!parsed || !parsed->is_object()) return {};
    // Keys other than the five are not ours to refuse.
    auto known = json::Value::object();
    for (const auto& member : parsed->members()) {
        if (member.key == "time_zone" || member.key == "week_start" || member.key == "date_order" ||
            member.key == "number_format" || member.key == "currency") {
            known.append(member.key, member.value);
        }
    }
    // If this read or the validation below it fails, the five are dropped together, usable ones
    // included, so the caller does not get a partial mix.
    auto read = model::read_regional_overrides(json::Reader(known, json::Source::Tree));
    if (!read) return {};
    auto normalised = model::validate_regional_overrides(std::move(*read));
    if (!normalised) return {};
    return *normalised;
}

}  // namespace

std::expected<void, StorageError> write_regional_settings(
    const StoreHandle& store, const model::RegionalOverrides& settings) {
    auto normalised = model::validate_regional_overrides(settings);
    if (!normalised) return std::unexpected(normalised.error());
    // Nothing set is kept as a missing row, not as an empty object. The test looks at the
    // normalised form, since that is what would be stored.
    if (all_unset(*normalised)) return delete_metadata(store.connection(), settings_key);
    auto text = json::to_compact(model::regional_overrides_to_json(*normalised));
    return put_metadata(store.connection(), settings_key, text);
}

std::expected<model::RegionalSettings, StorageError> read_regional_settings(
    const StoreHandle& store) {
    auto value = read_metadata(store.connection(), settings_key);
    if (!value) return std::unexpected(value.error());
    model::RegionalOverrides workspace;
    // The outer value is the optional row and the inner one its text; without a row the overrides
    // stay unset.
    if (*value) workspace = stored_overrides(**value);
    return model::effective_regional_settings(model::RegionalOverrides{}, workspace);
}

}  // namespace zevadev::storage
