#pragma once

// Deduplication over match keys: the key of one cell, the dedupe keys of a row by tier, the
// tiers in force and the default tiers, duplicate groups with their survivors, the insert-time
// plan, and the semantic kinds a single value looks like.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_semantics.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/field_type_json.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::formula {

using FieldsById = std::map<std::string, model::Field, std::less<>>;
using DedupeTier = std::vector<std::string>;

// The normalised text under which two cells naming the same thing compare equal; nothing for a
// blank cell.
std::optional<std::string> cell_match_key(const model::FieldType& type,
                                          const model::CellValue& cell);
std::optional<std::string> email_match_key(std::string_view text);
std::optional<std::string> url_match_key(std::optional<std::string> email_key,
                                         std::string_view text);
std::string plain_match_key(std::string_view text);

struct DedupeSpec {
    std::vector<DedupeTier> tiers;
    bool keep_newest = false;
    friend bool operator==(const DedupeSpec&, const DedupeSpec&) = default;
};

// 1 to 5 tiers of 1 to 4 ids ("dedupe keys"), each id 1 to 128 ASCII letters, digits or "_"
// ("field").
std::expected<void, model::StorageError> validate_dedupe_tiers(std::span<const DedupeTier> tiers);
std::optional<DedupeSpec> active_dedupe_tiers(const model::TableDedupe& dedupe,
                                              const FieldsById& fields);
// "{tier}\x1f{key}\x1f{key}..." per tier whose every field gives a key, in tier order.
std::vector<std::string> row_dedupe_keys(const model::RecordCells& cells, const FieldsById& fields,
                                         std::span<const DedupeTier> tiers);
std::optional<std::string> first_field_with_semantic(std::span<const model::Field> fields,
                                                     model::FieldSemantic wanted);
std::vector<DedupeTier> suggest_dedupe_tiers(std::span<const model::Field> fields);

struct DedupeRow {
    std::string record_id;
    std::int64_t created_at_utc_ms = 0;
    model::RecordCells cells;
};

struct DuplicateGroup {
    std::string keep_record_id;
    std::vector<std::string> remove_record_ids;
    model::RecordCells fill_cells;
    friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

std::expected<std::vector<DuplicateGroup>, model::StorageError> find_duplicate_groups(
    std::span<const DedupeRow> rows, const FieldsById& fields, const DedupeSpec& settings);
std::optional<DuplicateGroup> resolve_duplicate_group(std::vector<std::size_t> members,
                                                      std::span<const DedupeRow> rows,
                                                      bool keep_newest);

using DedupeLink =
    std::variant<std::string, std::size_t>;  // a stored record id, or an incoming row

struct InsertDedupePlan {
    std::vector<std::size_t> skip_rows;
    std::vector<std::string> delete_records;
    std::vector<std::vector<std::string>> row_keys;
    std::map<std::size_t, DedupeLink> duplicate_links;
    friend bool operator==(const InsertDedupePlan&, const InsertDedupePlan&) = default;
};

InsertDedupePlan plan_insert_dedupe(
    const std::unordered_map<std::string, std::vector<std::string>>& stored_matches,
    std::span<const std::vector<std::string>> incoming_keys, bool keep_newest);

// The kinds a sample value looks like: e-mail, LinkedIn page, domain, website, phone, US state
// and/or country.
std::vector<model::FieldSemantic> infer_value_semantics(std::string_view text);

}  // namespace zevadev::formula
