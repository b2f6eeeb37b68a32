#include "commit_forms.hpp"

#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage::detail {

namespace json = platform::json;

namespace {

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

constexpr std::array<std::string_view, 6> run_outcome_names{"queued", "running",   "completed",
                                                            "failed", "cancelled", "needs_review"};

constexpr std::string_view short_id_alphabet = "0123456789abcdefghjkmnpqrstvwxyz";

std::optional<CommitKind> kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kind_names.size(); ++i) {
        if (kind_names[i] == name) return static_cast<CommitKind>(i);
    }
    return std::nullopt;
}

// Parses an object whose keys are all distinct.
std::optional<json::Value> parse_object(std::string_view text) {
    auto doc = json::parse_document(text);
    if (!doc || !doc->value.is_object() || !doc->duplicate_keys.empty()) return std::nullopt;
    return std::move(doc->value);
}

bool read_strings(const json::Value* v, std::vector<std::string>& out) {
    if (v == nullptr || !v->is_array()) return false;
    for (const auto& item : v->items()) {
        if (!item.is_string()) return false;
        out.push_back(item.as_string());
    }
    return true;
}

bool read_optional_string(const json::Value* v, std::optional<std::string>& out) {
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->as_string();
    return true;
}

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
    return kind_names[static_cast<std::size_t>(kind)];
}

std::optional<CommitKind> parse_commit_kind_json(std::string_view text) {
    auto doc = json::parse_document(text);
    if (!doc) return std::nullopt;
    const auto& v = doc->value;
    if (v.is_string()) return kind_from_name(v.as_string());
    if (v.is_object() && v.size() == 1 && v.members()[0].value.is_null()) {
        return kind_from_name(v.members()[0].key);
    }
    return std::nullopt;
}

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
    std::uint64_t ignored = 0;
    if (!read_counter(*object, "rows_added", true, s.rows_added) ||
        !read_counter(*object, "rows_updated", true, s.rows_updated) ||
        !read_counter(*object, "rows_deleted", true, s.rows_deleted) ||
        !read_counter(*object, "fields_added", true, s.fields_added) ||
        !read_counter(*object, "fields_updated", true, s.fields_updated) ||
        !read_counter(*object, "cells_updated", true, s.cells_updated) ||
        !read_counter(*object, "external_calls", true, s.external_calls)) {
        return std::nullopt;
    }
    for (auto key : {"outcomes_found", "outcomes_empty", "outcomes_skipped",
                     "outcomes_needs_review", "outcomes_failed", "duplicates_removed"}) {
        if (!read_counter(*object, key, false, ignored)) return std::nullopt;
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
    return "primary";
}

DurabilityTier commit_durability_tier(CommitKind kind, std::string_view message,
                                      const CommitSummary& summary) {
    switch (kind) {
        case CommitKind::sync_applied:
            return DurabilityTier::machinery;
        case CommitKind::field_renamed:
            return DurabilityTier::minor;
        case CommitKind::manual_edit_batch:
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
        default:
            return DurabilityTier::primary;
    }
}

std::string new_short_id() {
    std::array<std::uint8_t, 8> bytes{};
    auto ok = platform::random_bytes(bytes);
    ZV_ASSERT(ok.has_value(), "random source for a commit short id");
    std::string id;
    for (std::size_t i = 0; i < 7; ++i) id.push_back(short_id_alphabet[bytes[i] & 31]);
    return id;
}

bool is_long_id(std::string_view id) noexcept {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace zevadev::storage::detail
