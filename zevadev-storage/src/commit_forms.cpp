/*
 * Converts a commit's kind, scope, summary and source between values and JSON text, and derives a
 * durability tier and short ids. The writers for kind, scope and summary build their text piece by
 * piece, so key order and spacing are fixed; the readers go through the JSON parser and give
 * nothing for the whole text as soon as one expected part has the wrong shape. The small read
 * helpers hold the shared rules for absent, null and wrongly typed values. No state is kept
 * between calls and no database is touched.
 */
#include "commit_forms.hpp"

#include "zevadev/model/commit_short_id.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage::detail {

namespace json = platform::json;

namespace {

// A name's position here is the numeric value of its CommitKind, and both lookups depend on that:
// "table_renamed" at index 2 becomes the kind with value 2. The order must therefore follow the
// enum. The texts are also the stored form, so a changed spelling makes rows written earlier
// unreadable.
constexpr std::array<std::string_view, 15> kind_names{
    "manual_edit_batch",
    "table_created",
    "table_renamed",
    "table_deleted",
    "field_added",
    "field_renamed",
    "field_deleted",
    "view_changed",
    "import_applied",
    "list_import_applied",
    "provider_results_applied",
    "sync_applied",
    "local_undo",
    "field_type_changed",
    "reverted_to_version",
};

// The closed set of outcomes the summary reader accepts; another text makes the whole summary
// unreadable.
constexpr std::array<std::string_view, 6> run_outcome_names{"queued", "running",   "completed",
                                                            "failed", "cancelled", "needs_review"};

// Exactly 32 characters, so the low five bits of a byte pick one, and each character is picked by
// 8 of the 256 byte values.
constexpr std::string_view short_id_alphabet = "0123456789abcdefghjkmnpqrstvwxyz";


// Parses an object whose keys are all distinct.
std::optional<json::Value> parse_object(std::string_view text) {
    auto doc = json::parse_document(text);
    // The parser reports repeated keys instead of failing on them, so they are refused here; a
    // lookup by key would otherwise have to settle on one of two values.
    if (!doc || !doc->value.is_object() || !doc->duplicate_keys.empty()) return std::nullopt;
    return std::move(doc->value);
}

// A null pointer stands for a missing key and fails, which makes the arrays read this way
// required. Strings before a bad element have already been appended when this returns false, so
// callers must drop `out` then.
bool read_strings(const json::Value* v, std::vector<std::string>& out) {
    if (v == nullptr || !v->is_array()) return false;
    for (const auto& item : v->items()) {
        if (!item.is_string()) return false;
        out.push_back(item.as_string());
    }
    return true;
}

// An absent key and an explicit null both succeed and leave `out` as it was; only a present value
// of another type fails.
bool read_optional_string(const json::Value* v, std::optional<std::string>& out) {
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->as_string();
    return true;
}

// An absent key is accepted only when `required` is false, and then `out` keeps the value it came
// with. Unlike the optional strings, an explicit null fails here, as does a number without an
// unsigned 64-bit form.
bool read_counter(const json::Value& object, std::string_view key, bool required,
                  std::uint64_t& out) {
    const auto* v = object.find(key);
    if (v == nullptr) return !required;
    if (!v->is_number()) return false;
    auto n = v->as_u64();
    if (!n) return false;
    out = *n;
    return true;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (text == name) return true;
    }
    return false;
}

}  // namespace

std::string_view commit_kind_name(CommitKind kind) noexcept {
    // The index is not checked, so the kind must be one of those with an entry in the table.
    return kind_names[static_cast<std::size_t>(kind)];
}

std::optional<CommitKind> commit_kind_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kind_names.size(); ++i) {
        if (kind_names[i] == name) return static_cast<CommitKind>(i);
    }
    return std::nullopt;
}

std::string commit_kind_to_json(CommitKind kind) {
    std::string out;
    json::write_string(commit_kind_name(kind), out);
    return out;
}

std::string string_array_to_json(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        json::write_string(items[i], out);
    }
    return out + "]";
}

// The parser is called directly because parse_object demands an object. Repeated keys need no
// test: an element that is an object is refused anyway, as only strings pass.
std::optional<std::vector<std::string>> parse_string_array_json(std::string_view text) {
    auto doc = json::parse_document(text);
    if (!doc) return std::nullopt;
    std::vector<std::string> out;
    if (!read_strings(&doc->value, out)) return std::nullopt;
    return out;
}

// The lack of spaces matters: the list rebuild searches this text for "provider_id": directly
// followed by null or the quoted id, and parses the JSON only when that search finds nothing.
std::string commit_scope_to_json(const CommitScope& scope) {
    std::string out = "{\"table_ids\":" + string_array_to_json(scope.table_ids);
    out += ",\"field_ids\":" + string_array_to_json(scope.field_ids);
    out += ",\"record_sample_ids\":" + string_array_to_json(scope.record_sample_ids);
    // An absent value is written as null instead of dropping the key, so the text search has
    // something to find in both cases.
    auto optional = [&](const char* key, const std::optional<std::string>& value) {
        out += ",\"";
        out += key;
        out += "\":";
        if (value) {
            json::write_string(*value, out);
        } else {
            out += "null";
        }
    };
    optional("job_id", scope.job_id);
    optional("provider_id", scope.provider_id);
    return out + "}";
}

std::string commit_summary_to_json(const CommitSummary& s) {
    std::string out = "{";
    auto counter = [&](const char* key, std::uint64_t n) {
        // A size above 1 means something already follows the opening brace. The same helper can
        // thus write the first counter without a comma and "duplicates_removed" with one, whether
        // or not "run_outcome" came between.
        if (out.size() > 1) out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += std::to_string(n);
    };
    counter("rows_added", s.rows_added);
    counter("rows_updated", s.rows_updated);
    counter("rows_deleted", s.rows_deleted);
    counter("fields_added", s.fields_added);
    counter("fields_updated", s.fields_updated);
    counter("cells_updated", s.cells_updated);
    counter("external_calls", s.external_calls);
    counter("outcomes_found", s.outcomes_found);
    counter("outcomes_empty", s.outcomes_empty);
    counter("outcomes_skipped", s.outcomes_skipped);
    counter("outcomes_needs_review", s.outcomes_needs_review);
    counter("outcomes_failed", s.outcomes_failed);
    if (s.run_outcome) {
        out += ",\"run_outcome\":";
        json::write_string(*s.run_outcome, out);
    }
    // Leaving out a zero loses nothing, because the summary reader treats this counter as
    // optional.
    if (s.duplicates_removed != 0) counter("duplicates_removed", s.duplicates_removed);
    out += ",\"note\":";
    if (s.note) {
        json::write_string(*s.note, out);
    } else {
        out += "null";
    }
    return out + "}";
}

// Both a bare string and an object are valid at the top level, so the type is tested after
// parsing. A bare name must match one of the five exactly.
std::optional<model::CommitSource> parse_commit_source_json(std::string_view text) {
    using K = model::CommitSource::Kind;
    auto doc = json::parse_document(text);
    if (!doc || !doc->duplicate_keys.empty()) return std::nullopt;
    const auto& v = doc->value;
    model::CommitSource source;
    if (v.is_string()) {
        const auto& name = v.as_string();
        if (name == "desktop") {
            source.kind = K::Desktop;
        } else if (name == "cloud_worker") {
            source.kind = K::CloudWorker;
        } else if (name == "api") {
            source.kind = K::Api;
        } else if (name == "mcp") {
            source.kind = K::Mcp;
        } else if (name == "agent") {
            source.kind = K::Agent;
        } else {
            return std::nullopt;
        }
        return source;
    }
    if (!v.is_object()) return std::nullopt;
    const auto* agent = v.find("agent");
    if (agent == nullptr || !agent->is_object()) return std::nullopt;
    source.kind = K::Agent;
    std::optional<std::string> provider;
    // The session id is read straight into the result, while the provider goes through a local
    // string because its name must still be mapped to a provider kind. Either may be absent or
    // null; a value of another type refuses the whole source.
    if (!read_optional_string(agent->find("provider"), provider) ||
        !read_optional_string(agent->find("session_id"), source.session_id)) {
        return std::nullopt;
    }
    if (provider) source.provider = model::parse_agent_provider_kind(*provider);
    return source;
}

std::string commit_source_to_json(const model::CommitSource& source) {
    return model::commit_source_json_text(source);
}

std::optional<CommitKind> parse_commit_kind_json(std::string_view text) {
    auto doc = json::parse_document(text);
    if (!doc) return std::nullopt;
    const auto& v = doc->value;
    if (v.is_string()) return commit_kind_from_name(v.as_string());
    // The size is tested before the first member is taken, so an empty object falls through to the
    // refusal below.
    if (v.is_object() && v.size() == 1 && v.members()[0].value.is_null()) {
        return commit_kind_from_name(v.members()[0].key);
    }
    return std::nullopt;
}

// The three arrays must be present, though they may be empty; the two ids may be absent or null.
// Other keys are ignored, and the form of the ids is left for the caller to check.
std::optional<CommitScope> parse_commit_scope_json(std::string_view text) {
    auto object = parse_object(text);
    if (!object) return std::nullopt;
    CommitScope scope;
    if (!read_strings(object->find("table_ids"), scope.table_ids) ||
        !read_strings(object->find("field_ids"), scope.field_ids) ||
        !read_strings(object->find("record_sample_ids"), scope.record_sample_ids) ||
        !read_optional_string(object->find("job_id"), scope.job_id) ||
        !read_optional_string(object->find("provider_id"), scope.provider_id)) {
        return std::nullopt;
    }
    return scope;
}

std::optional<CommitSummary> parse_commit_summary_json(std::string_view text) {
    auto object = parse_object(text);
    if (!object) return std::nullopt;
    CommitSummary s;
    // These seven counters must be present. The outcome counters and "duplicates_removed" below
    // may be missing and then keep the value CommitSummary starts with, but if present they must
    // still be valid numbers.
    if (!read_counter(*object, "rows_added", true, s.rows_added) ||
        !read_counter(*object, "rows_updated", true, s.rows_updated) ||
        !read_counter(*object, "rows_deleted", true, s.rows_deleted) ||
        !read_counter(*object, "fields_added", true, s.fields_added) ||
        !read_counter(*object, "fields_updated", true, s.fields_updated) ||
        !read_counter(*object, "cells_updated", true, s.cells_updated) ||
        !read_counter(*object, "external_calls", true, s.external_calls)) {
        return std::nullopt;
    }
    if (!read_counter(*object, "outcomes_found", false, s.outcomes_found) ||
        !read_counter(*object, "outcomes_empty", false, s.outcomes_empty) ||
        !read_counter(*object, "outcomes_skipped", false, s.outcomes_skipped) ||
        !read_counter(*object, "outcomes_needs_review", false, s.outcomes_needs_review) ||
        !read_counter(*object, "outcomes_failed", false, s.outcomes_failed) ||
        !read_counter(*object, "duplicates_removed", false, s.duplicates_removed)) {
        return std::nullopt;
    }
    if (!read_optional_string(object->find("note"), s.note) ||
        !read_optional_string(object->find("run_outcome"), s.run_outcome)) {
        return std::nullopt;
    }
    if (s.run_outcome) {
        bool known = false;
        for (auto name : run_outcome_names) known = known || *s.run_outcome == name;
        if (!known) return std::nullopt;
    }
    return s;
}

std::string_view durability_tier_name(DurabilityTier tier) noexcept {
    switch (tier) {
        case DurabilityTier::primary:
            return "primary";
        case DurabilityTier::minor:
            return "minor";
        case DurabilityTier::machinery:
            return "machinery";
        case DurabilityTier::ephemeral:
            return "ephemeral";
    }
    // Reached only for a value outside the four enumerators.
    return "primary";
}

// The kind decides first; message and counters matter only for manual edits and view changes.
// Messages are compared whole and case-sensitively, so rewording one where commits are made moves
// those commits to another tier.
DurabilityTier commit_durability_tier(CommitKind kind, std::string_view message,
                                      const CommitSummary& summary) {
    switch (kind) {
        case CommitKind::sync_applied:
            return DurabilityTier::machinery;
        case CommitKind::field_renamed:
            return DurabilityTier::minor;
        case CommitKind::manual_edit_batch:
            // One changed cell is enough for primary, whatever the message says. With these three
            // counters at 0, "Find and replace" is still primary and an unlisted message is minor;
            // rows_updated is not consulted.
            if (summary.rows_added != 0 || summary.rows_deleted != 0 ||
                summary.cells_updated != 0) {
                return DurabilityTier::primary;
            }
            return one_of(message, {"Find and replace", "Change deduplication",
                                    "Turn on deduplication", "Turn off deduplication"})
                       ? DurabilityTier::primary
                       : DurabilityTier::minor;
        case CommitKind::view_changed:
            if (one_of(message, {"Create view", "Rename view", "Delete view", "Create dashboard",
                                 "Delete dashboard", "Duplicate dashboard"})) {
                return DurabilityTier::primary;
            }
            if (one_of(message, {"Resize column", "Reorder columns", "Change table query",
                                 "Change column visibility"})) {
                return DurabilityTier::ephemeral;
            }
            return DurabilityTier::minor;
        // A kind without its own case, such as table_created, lands here, and so will a newly
        // added kind.
        default:
            return DurabilityTier::primary;
    }
}

// Seven characters of five bits give 2^35 ids, about 34 billion, so a clash is unlikely but
// possible; code that stores the id has to cope with one already taken.
std::string new_short_id() {
    std::array<std::uint8_t, 8> bytes{};
    auto ok = platform::random_bytes(bytes);
    ZV_ASSERT(ok.has_value(), "random source for a commit short id");
    std::string id;
    for (std::size_t i = 0; i < 7; ++i) id.push_back(short_id_alphabet[bytes[i] & 31]);
    return id;
}

bool is_long_id(std::string_view id) noexcept {
    // The length is limited before the characters are looked at. Plain range tests keep the answer
    // independent of the locale, and as quotes and backslashes are refused, an accepted id appears
    // unescaped inside JSON text.
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_valid_short_id(std::string_view id) noexcept { return model::is_commit_short_id(id); }

}  // namespace zevadev::storage::detail
