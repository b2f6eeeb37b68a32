#pragma once

// Which rows an enrichment run covers, the key of one paid provider call, and two small rules
// the run store and the agent gateway share.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

namespace run_mode {
struct First {
    std::uint64_t count = 0;
    friend bool operator==(const First&, const First&) = default;
};
// Rows start..end counted from 1, both included.
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};
struct All {
    friend bool operator==(const All&, const All&) = default;
};
struct Record {
    std::string record_id;
    friend bool operator==(const Record&, const Record&) = default;
};
}  // namespace run_mode

// JSON "kind": "first", "range", "all", "record".
struct EnrichmentRunMode {
    using First = run_mode::First;
    using Range = run_mode::Range;
    using All = run_mode::All;
    using Record = run_mode::Record;
    std::variant<First, Range, All, Record> mode;
    friend bool operator==(const EnrichmentRunMode&, const EnrichmentRunMode&) = default;
};

struct EnrichmentRunOptions {
    EnrichmentRunMode mode;
    std::optional<std::string> predicate_id;
    bool force = false;
    // In memory only; the JSON form of the options does not carry it.
    std::optional<std::vector<std::string>> record_ids;
    friend bool operator==(const EnrichmentRunOptions&, const EnrichmentRunOptions&) = default;
};

// InvalidValue "enrichment run range", "record", "enrichment run predicate" or "enrichment run
// records"; the first failing rule decides.
std::expected<void, StorageError> validate_enrichment_run_mode(const EnrichmentRunOptions& options);

// {"provider_id":..,"record_id":..,"input_hash":..,"config_hash":..}, compact.
std::string build_paid_call_key(std::string_view provider_id, std::string_view record_id,
                                std::string_view input_hash, std::string_view config_hash);

// The explicit id, else the configuration's, else its custom HTTP method's, else none.
std::optional<std::string> effective_credential_id(const EnrichmentConfig& config,
                                                   const std::optional<std::string>& explicit_id);

// The text unchanged when it holds a character other than white space; else EmptyValue with
// the label.
std::expected<std::string_view, StorageError> non_blank_text(const char* label,
                                                             std::string_view text);

}  // namespace zevadev::model
