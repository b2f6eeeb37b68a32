/*
 * Plans how mapped items from source rows land in a target table, without touching storage: the
 * result is a SendPlan of creations, updates, row links and per-source summaries. Each item
 * resolves to a row by its existing link, then by a matched row, then by a row created earlier in
 * the same run, and otherwise becomes a new creation. Cells are filtered against what the row
 * holds at that moment, and each planned change is folded back into that state, so later items see
 * the effect of earlier ones. Items are therefore order-dependent, and an error discards the whole
 * plan.
 */
#include "zevadev/storage/integration/write_back.hpp"

#include <limits>

#include "zevadev/formula/dedupe.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/json_cell_check.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::CellValue;
using model::StorageError;

namespace {

// Only text can be blank here. A number 0 or a false boolean counts as real content, so fill_empty
// leaves it in place.
bool is_blank_text(const CellValue& value) {
    return value.is_text() && model::is_blank(value.as_text());
}

// 1 to 128 ASCII letters, digits and '_'.
bool plain_id(std::string_view id) {
    // The length check comes first so an empty id cannot pass by running the loop zero times.
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

// Status shows the strongest outcome: one creation outranks any number of updates. With created 1,
// updated 2 and unchanged 3, the status is "created" and sent is 3, because unchanged and skipped
// items are not counted as sent.
json::Value summary(std::string_view target_table_id, std::uint64_t created, std::uint64_t updated,
                    std::uint64_t unchanged, std::uint64_t skipped,
                    const std::vector<std::string>& record_ids) {
    json::Value out = json::Value::object();
    out.append("status", json::Value::string(created > 0   ? "created"
                                             : updated > 0 ? "updated"
                                                           : "unchanged"));
    out.append("target_table_id", json::Value::string(std::string(target_table_id)));
    out.append("sent", json::Value::from_u64(created + updated));
    out.append("created", json::Value::from_u64(created));
    out.append("updated", json::Value::from_u64(updated));
    out.append("unchanged", json::Value::from_u64(unchanged));
    out.append("skipped", json::Value::from_u64(skipped));
    json::Value ids = json::Value::array();
    for (const auto& id : record_ids) ids.push_back(json::Value::string(id));
    out.append("record_ids", std::move(ids));
    return out;
}

}  // namespace

// Kinds are compared first, so the number 5 and the text "5" differ and the accessors below are
// called only on a matching kind. JSON is compared by its stored text, so two documents that
// differ only in spacing count as different.
bool same_cell_value(const CellValue& a, const CellValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case CellValue::Kind::Null: return true;
        case CellValue::Kind::Text:
        case CellValue::Kind::Json: return a.as_text() == b.as_text();
        case CellValue::Kind::Number: return a.as_number() == b.as_number();
        case CellValue::Kind::Boolean: return a.as_boolean() == b.as_boolean();
        case CellValue::Kind::Date: return a.as_date() == b.as_date();
    }
    return false;
}

// Returns the subset of values worth writing; an empty result means the row needs no change. For a
// current row {a: "x", b: " "} and values {a: "y", b: "z"}, fill_empty gives {b: "z"}, while the
// other mode gives both cells.
SendCells cells_to_write(SendCells values, const SendCells& current, bool fill_empty) {
    SendCells out;
    for (auto& [field_id, value] : values) {
        auto have = current.find(field_id);
        if (have != current.end() && same_cell_value(have->second, value)) continue;
        // A field missing from current, a null and a blank text all count as empty, so they can
        // still be filled.
        if (fill_empty && have != current.end() && !have->second.is_null() &&
            !is_blank_text(have->second)) {
            continue;
        }
        // The values are walked in key order, so the end is the right hint for each insertion.
        out.emplace_hint(out.end(), field_id, std::move(value));
    }
    return out;
}

// Tries the value as it is first, and turns a number or boolean into text only when a text field
// has refused it. A boolean true becomes "true"; other mismatches, such as text for a number
// field, are errors and not conversions.
std::expected<CellValue, StorageError> fit_mapped_value(CellValue value,
                                                        const model::FieldType& type) {
    using K = model::FieldType::Kind;
    bool accepted = false;
    // A JSON value for a JSON field is judged by its text alone, not by the general field check.
    if (type.kind() == K::Json && value.is_json()) {
        accepted = model::check_json_cell_text(value.as_text()).has_value();
    } else {
        accepted = model::check_cell_fits_field(value, type).has_value();
    }
    if (accepted) return value;
    if (type.kind() == K::Text && (value.is_number() || value.is_boolean())) {
        CellValue text = CellValue::text(value.is_number()
                                             ? model::shortest_plain_decimal(value.as_number())
                                         : value.as_boolean() ? "true"
                                                              : "false");
        // The rendered text must still pass the field's own check, and that check's error is
        // returned in place of the general mapping error.
        if (auto ok = model::check_cell_fits_field(text, type); !ok) {
            return std::unexpected(ok.error());
        }
        return text;
    }
    return std::unexpected(StorageError::invalid_value("inputs.mapping value"));
}

std::expected<SendPlan, StorageError> write_back_rows(const SendPlanRequest& request,
                                                      const std::vector<Field>& fields,
                                                      std::vector<SendSource> sources,
                                                      SendTargets targets) {
    SendPlan plan;
    plan.target_table_id = request.target_table_id;
    // Stays null when the request has no match field or its id is not in fields. Items are then
    // not merged with rows created earlier in the run.
    const Field* match_field = nullptr;
    if (request.match_field) {
        for (const Field& f : fields) {
            if (f.id == *request.match_field) {
                match_field = &f;
                break;
            }
        }
    }
    // Match key to the index of the creation that took it; shared by every source row.
    std::map<std::string, std::size_t, std::less<>> created_by_key;
    plan.summaries.reserve(sources.size());

    for (SendSource& source : sources) {
        std::uint64_t created = 0;
        std::uint64_t updated = 0;
        std::uint64_t unchanged = 0;
        std::vector<std::string> record_ids;
        for (SendItem& item : source.items) {
            SendItemRef ref{source.source_record_id, item.item_key};
            const std::string* linked = nullptr;
            if (auto at = targets.row_links.find(ref); at != targets.row_links.end()) {
                linked = &at->second;
            }
            // A link takes precedence: matched rows are looked up only for an item that has no
            // link.
            const std::string* existing = linked;
            if (existing == nullptr) {
                if (auto at = targets.matched_rows.find(ref); at != targets.matched_rows.end()) {
                    existing = &at->second;
                }
            }
            // A row with no entry in current_cells is treated as absent, even if a link points to
            // it, so the item moves on to the creation branch.
            auto current = existing != nullptr ? targets.current_cells.find(*existing)
                                               : targets.current_cells.end();
            std::string target;
            if (current != targets.current_cells.end()) {
                SendCells cells = cells_to_write(std::move(item.values), current->second,
                                                 request.fill_empty);
                if (cells.empty()) {
                    ++unchanged;
                } else {
                    ++updated;
                    // Several items may hit the same row, and they share one update entry in which
                    // the last write to a field wins. The updated count still rises once per item.
                    SendCells& update = plan.updates[*existing];
                    for (auto& [field_id, value] : cells) {
                        // The working copy is changed along with the plan. If two items send the
                        // same new value to one row, the first counts as updated and the second as
                        // unchanged; under fill_empty, a cell filled by the first is no longer
                        // empty for the second.
                        current->second.insert_or_assign(field_id, value);
                        update.insert_or_assign(field_id, std::move(value));
                    }
                }
                target = *existing;
            } else {
                std::optional<std::string> key;
                if (match_field != nullptr) {
                    if (auto v = item.values.find(match_field->id); v != item.values.end()) {
                        // The key has to be computed before item.values is moved into a creation
                        // below.
                        key = formula::cell_match_key(match_field->field_type, v->second);
                    }
                }
                auto earlier = key ? created_by_key.find(*key) : created_by_key.end();
                if (earlier != created_by_key.end()) {
                    // The row is reached by index because adding creations can reallocate the
                    // vector. Changes go straight into the pending row's cells, so there is no
                    // entry in plan.updates although the item counts as updated.
                    RowCreate& row = plan.creations[earlier->second];
                    SendCells cells =
                        cells_to_write(std::move(item.values), row.cells, request.fill_empty);
                    if (cells.empty()) {
                        ++unchanged;
                    } else {
                        ++updated;
                        for (auto& [field_id, value] : cells) {
                            row.cells.insert_or_assign(field_id, std::move(value));
                        }
                    }
                    target = row.record_id;
                } else {
                    std::string record_id = model::new_prefixed_id("record");
                    if (!plain_id(request.target_table_id)) {
                        return std::unexpected(StorageError::invalid_value("table"));
                    }
                    if (!plain_id(record_id)) {
                        return std::unexpected(StorageError::invalid_value("record"));
                    }
                    // The key is stored before the push, while the size still equals the index the
                    // new row will get.
                    if (key) created_by_key.emplace(std::move(*key), plan.creations.size());
                    plan.creations.push_back(
                        {record_id, request.target_table_id, 0, std::move(item.values)});
                    ++created;
                    target = std::move(record_id);
                }
            }
            // Writes a link for a newly matched or created row, and replaces one whose old row was
            // absent. An item whose link still holds adds nothing.
            if (linked == nullptr || *linked != target) {
                plan.row_links.push_back({source.source_record_id, item.item_key, target});
            }
            // The list is capped but the counts are not, and an id appears twice when two items
            // land on the same row.
            if (record_ids.size() < kSendSummaryRecordIds) record_ids.push_back(std::move(target));
        }
        plan.summaries.emplace_back(
            std::move(source.source_record_id),
            summary(request.target_table_id, created, updated, unchanged, source.skipped,
                    record_ids));
        plan.created += created;
        plan.updated += updated;
        plan.unchanged += unchanged;
    }

    // The cap applies only when rows are added, so a table already above it can still take
    // updates. With 98 rows and a cap of 100, two creations pass and three are refused. The sum is
    // held at the maximum instead of wrapping to a small number that would slip under the cap.
    if (plan.created > 0) {
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t total = targets.record_count > max - plan.created
                                        ? max
                                        : targets.record_count + plan.created;
        if (total > targets.row_cap) {
            return std::unexpected(StorageError::invalid_value("target row cap"));
        }
    }
    plan.fields = fields;
    return plan;
}

}  // namespace zevadev::storage
