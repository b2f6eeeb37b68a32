/*
 * Plans and applies a send of rows from one table into another. Planning turns source records into
 * items, one for a whole record or one per element of a JSON list, and converts the mapped values
 * to the target fields' types. It then looks up the row each item already has, first by stored
 * link and then by match field, and hands the items, the found rows and their current cells to
 * write_back_rows, which builds the plan. Applying a plan inserts new rows, writes cells and then
 * upserts the links that a later planning run reads back. An item key must therefore come out the
 * same from one run to the next.
 */
#include "zevadev/storage/tables/table_send.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "sql.hpp"
#include "zevadev/formula/dedupe.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/match_keys.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::CellValue;
using model::InputBinding;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Strings come back bare and numbers as written, so the string "7" and the number 7 give the same
// text. Arrays and objects fall out of the switch and become compact JSON.
std::string scalar_text(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::Null: return {};
        case json::Kind::Boolean: return value.as_bool() ? "true" : "false";
        case json::Kind::Number: return value.number_text();
        case json::Kind::String: return value.as_string();
        case json::Kind::Array:
        case json::Kind::Object: break;
    }
    std::string out;
    json::write_compact(value, out);
    return out;
}

// Formula and enrichment fields are refused as mapping targets; a mapping that names one makes
// plan_table_send fail before it reads any source record.
bool fillable_target(const Field& field) {
    using K = model::FieldType::Kind;
    return field.field_type.kind() != K::Formula && field.field_type.kind() != K::Enrichment;
}

// A value that fits the target, or none for an empty value. `json_text` is the JSON form of the
// value, used for a Json target.
Result<std::optional<CellValue>> fit_value(const CellValue& value, std::string json_text,
                                           const Field& target) {
    using K = model::FieldType::Kind;
    const model::FieldType& type = target.field_type;
    if (value.is_null()) return std::nullopt;
    // Blank text counts as empty for every target type, text fields included, so whitespace alone
    // is not carried over.
    if (value.is_text() && model::is_blank(value.as_text())) return std::nullopt;
    // A value that already fits, or a number or boolean for a text field; what is left is
    // read from its text under the field's type.
    if (auto fitted = fit_mapped_value(value, type)) return std::move(*fitted);
    // JSON targets are settled in this block and never reach the text coercion below.
    if (type.kind() == K::Json) {
        if (value.is_json()) return CellValue::json(value.as_text());
        if (value.is_text()) {
            // Text holding an object or array is stored as that structure, so the text [1,2]
            // becomes an array. Text that parses to a bare scalar, or does not parse, falls
            // through to json_text.
            if (auto parsed = json::parse(value.as_text());
                parsed && (parsed->is_object() || parsed->is_array())) {
                return CellValue::json(value.as_text());
            }
        }
        // For a text cell json_text is the quoted form, so the cell text 12 ends up as the JSON
        // string "12" and not as a number.
        return CellValue::json(std::move(json_text));
    }
    if ((type.kind() == K::Number && value.is_number()) ||
        (type.kind() == K::Boolean && value.is_boolean()) ||
        (type.kind() == K::Date && value.is_date())) {
        return value;
    }
    // JSON going into a field of another type is coerced from its raw JSON text; other values go
    // through their plain text form.
    std::string text = value.is_json() ? value.as_text() : model::cell_value_to_plain_text(value);
    auto fitted = model::coerce_cell_value(text, type);
    // A value that cannot be read as the target type is an error, not an empty result, and the
    // planner passes it on, so one such value stops the whole plan.
    if (!fitted) return invalid("inputs.mapping value");
    if (fitted->is_null()) return std::nullopt;
    return std::move(*fitted);
}

// Maps item key to target record id for one source record. The statement is prepared once by the
// caller and run again for each record, which is why it is reset before new values are bound:
// SQLite refuses to bind on a statement that is still being stepped.
Result<std::map<std::string, std::string>> existing_links(Statement& st,
                                                          std::string_view field_id,
                                                          std::string_view record_id,
                                                          std::string_view target_table_id) {
    st.reset();
    Result<void> ok;
    if (!(ok = st.bind_text(1, field_id)) || !(ok = st.bind_text(2, record_id)) ||
        !(ok = st.bind_text(3, target_table_id))) {
        return std::unexpected(ok.error());
    }
    std::map<std::string, std::string> out;
    for (;;) {
        auto row = st.step();
        if (!row) return std::unexpected(row.error());
        // A false step marks the end of the rows; a record never sent before gives an empty map.
        if (!*row) break;
        out.emplace(st.text(0), st.text(1));
    }
    return out;
}

}  // namespace

// Overload for a stored cell. It builds the JSON spelling of the value up front because fit_value
// needs it when the target is a JSON field; the result is none when the value is empty.
std::expected<std::optional<CellValue>, StorageError> convert_mapping_value(const CellValue& value,
                                                                            const Field& target) {
    std::string json_text;
    if (value.is_json()) {
        json_text = value.as_text();
    } else if (value.is_number()) {
        json_text = model::cell_value_to_plain_text(value);
    } else if (value.is_boolean()) {
        json_text = value.as_boolean() ? "true" : "false";
    } else {
        // Text, dates and whatever else is left are written as an escaped JSON string.
        json::write_string(model::cell_value_to_plain_text(value), json_text);
    }
    return fit_value(value, std::move(json_text), target);
}

// Overload for a value found inside a parsed JSON document. It builds a cell that stands for the
// value and keeps the original JSON next to it, so a JSON target can receive the value unchanged.
std::expected<std::optional<CellValue>, StorageError> convert_mapping_value(
    const json::Value& value, const Field& target) {
    std::string json_text;
    json::write_compact(value, json_text);
    CellValue cell;
    switch (value.kind()) {
        case json::Kind::Null: return std::nullopt;
        case json::Kind::Boolean: cell = CellValue::boolean(value.as_bool()); break;
        case json::Kind::Number: {
            auto number = value.as_finite_double();
            // The range check comes before the look at the target type, so a literal too large for
            // a double, such as 1e999, is refused even for a text field.
            if (!number) return invalid("inputs.mapping value");
            // The literal's digits, so a long integer reaches a text field as written.
            if (target.field_type.kind() == model::FieldType::Kind::Number) {
                cell = CellValue::number(*number);
            } else {
                // A JSON target also takes this branch, but the number is not lost: the text 12 is
                // neither object nor array, so fit_value falls back to json_text, which still
                // holds the bare number 12.
                cell = CellValue::text(value.number_text());
            }
            break;
        }
        case json::Kind::String: cell = CellValue::text(value.as_string()); break;
        case json::Kind::Array:
        // json_text is copied into the cell here because it is moved into fit_value afterwards.
        case json::Kind::Object: cell = CellValue::json(json_text); break;
    }
    return fit_value(cell, std::move(json_text), target);
}

// Empty text means "no key here" and makes the planner try its next key path. Null, blank strings,
// [] and {} all count as no key, while 0 and false are real keys with the texts "0" and "false".
std::string send_item_key_text(const json::Value& value) {
    if ((value.is_array() || value.is_object()) && value.size() == 0) return {};
    std::string text = scalar_text(value);
    if (model::is_blank(text)) return {};
    return text;
}

// Keeps a key within the length limit, counted in code points. A longer key is replaced by the
// hash of all its bytes, so two long keys that share a beginning still differ, and the same key
// gives the same replacement on each run. Links are stored under this form, so changing it would
// orphan the links of long keys.
std::string bounded_item_key(std::string key) {
    if (model::count_code_points(key) <= kMaxItemKeyChars) return key;
    return "sha256:" + model::hex_lower(platform::sha256(platform::as_bytes(key)));
}

// Only reads the store; the changes are made later by apply_table_send. The steps build on each
// other: checked mapping, then items, then links, then matches for items without a link, then the
// current cells of the rows found.
std::expected<SendPlan, StorageError> plan_table_send(
    const StoreHandle& store, std::string_view workspace_id, std::string_view source_table_id,
    std::string_view field_id, const std::vector<Field>& source_fields,
    const std::vector<std::string>& record_ids, const SendInputs& inputs) {
    sqlite3* db = store.connection();
    if (!model::is_valid_identifier(inputs.target_table_id)) return invalid("table");
    auto owner = table_workspace_id(db, inputs.target_table_id);
    if (!owner) return std::unexpected(owner.error());
    // A table that does not exist and one in another workspace give the same error.
    if (!*owner || **owner != workspace_id) return invalid("table");
    auto target_fields = load_table_fields(db, inputs.target_table_id);
    if (!target_fields) return std::unexpected(target_fields.error());

    // Target field id to its entry; a field named twice takes the later entry.
    std::map<std::string, const SendMapping*> mapping;
    // Points into target_fields, as mapping points into inputs.mapping, so neither vector may
    // change while these maps are in use.
    std::map<std::string, const Field*> targets;
    for (const SendMapping& entry : inputs.mapping) {
        const Field* target = find_field_by_id(*target_fields, entry.to_field_id);
        // Checked for each entry, including one that a later entry for the same field replaces.
        if (target == nullptr || !fillable_target(*target)) return invalid("inputs.mapping");
        mapping[entry.to_field_id] = &entry;
        targets[entry.to_field_id] = target;
    }
    std::vector<std::string> read_fields;
    // The meaning of a mapping's source depends on the mode. With a list, it is a path inside each
    // element and only the list field is read; without one, it is the id of a source field, which
    // must exist.
    if (inputs.list) {
        if (find_field_by_id(source_fields, inputs.list_field_id) == nullptr) {
            return invalid("inputs.list");
        }
        read_fields.push_back(inputs.list_field_id);
    } else {
        for (const auto& [to, entry] : mapping) {
            if (find_field_by_id(source_fields, entry->from) == nullptr) {
                return invalid("inputs.mapping");
            }
            read_fields.push_back(entry->from);
        }
    }
    // The match looks up an item's converted value for this field, so the field has to be mapped.
    // This check also makes the later targets[...] lookup return a real field instead of inserting
    // a null pointer.
    if (inputs.match_field && !mapping.contains(*inputs.match_field)) {
        return invalid("inputs.match_field");
    }

    auto records = read_records_by_ids(store, source_table_id, record_ids, read_fields);
    if (!records) return std::unexpected(records.error());

    // Items of each record, in record order.
    std::vector<SendSource> sources;
    sources.reserve(records->size());
    for (const RecordById& record : *records) {
        SendSource source{record.id, {}, 0};
        if (!inputs.list) {
            // A record sent as a whole has one item under a fixed key, so sending it again finds
            // the same link. The item is added even when none of its values are filled.
            SendItem item{std::string(kSendRowItemKey), {}};
            for (const auto& [to, entry] : mapping) {
                auto cell = record.cells.find(entry->from);
                // A missing cell or an empty value leaves the target field out of the item
                // altogether, so item.values holds only fields that have something to write.
                if (cell == record.cells.end()) continue;
                auto value = convert_mapping_value(cell->second, *targets[to]);
                if (!value) return std::unexpected(value.error());
                if (*value) item.values.emplace(to, std::move(**value));
            }
            source.items.push_back(std::move(item));
            sources.push_back(std::move(source));
            continue;
        }
        std::optional<json::Value> document;
        if (auto cell = record.cells.find(inputs.list_field_id); cell != record.cells.end()) {
            const CellValue& v = cell->second;
            // Only JSON and text cells are read as a list. When the cell is absent, does not parse
            // or does not lead to an array, the record still gets a source, with no items.
            const std::string text = v.is_json() ? v.as_text()
                                     : v.is_text() ? v.as_text()
                                                   : std::string();
            if (auto parsed = json::parse(text)) document = std::move(*parsed);
        }
        // Points into document, which lives until the end of this loop pass and so outlasts the
        // element work below.
        const json::Value* list = document ? &*document : nullptr;
        if (list != nullptr && inputs.list_path) {
            auto at = model::json_value_at_path(*list, *inputs.list_path);
            list = at ? *at : nullptr;
        }
        if (list != nullptr && list->is_array()) {
            const auto& elements = list->items();
            // Elements past the cap are never looked at, only counted: with a cap of 100, a list
            // of 130 would add 30 to skipped.
            if (elements.size() > kMaxSendListItems) {
                source.skipped += elements.size() - kMaxSendListItems;
            }
            // Keys have to be unique within one record only, since links and item references pair
            // the key with the source record id.
            std::set<std::string> seen;
            for (std::size_t i = 0; i < elements.size() && i < kMaxSendListItems; ++i) {
                const json::Value& element = elements[i];
                std::string key;
                // Paths are tried in order and the first one that yields a key wins.
                for (const auto& path : inputs.item_key_paths) {
                    auto at = model::json_value_at_path(element, path);
                    if (at && *at) key = send_item_key_text(**at);
                    if (!key.empty()) break;
                }
                // Without a key the zero-based position stands in, so the third element gets "#2".
                // Such a key follows the place in the list, not the content.
                if (key.empty()) key = "#" + std::to_string(i);
                key = bounded_item_key(std::move(key));
                // Of elements with equal keys the first is kept and the others are counted as
                // skipped. The comparison uses the bounded key, the same form that is stored in
                // the link.
                if (!seen.insert(key).second) {
                    ++source.skipped;
                    continue;
                }
                SendItem item{std::move(key), {}};
                for (const auto& [to, entry] : mapping) {
                    auto at = model::json_value_at_path(element, entry->from);
                    // A path that leads nowhere in this element just leaves the field out; only a
                    // value that is present but cannot be converted is an error.
                    if (!at || *at == nullptr) continue;
                    auto value = convert_mapping_value(**at, *targets[to]);
                    if (!value) return std::unexpected(value.error());
                    if (*value) item.values.emplace(to, std::move(**value));
                }
                source.items.push_back(std::move(item));
            }
        }
        sources.push_back(std::move(source));
    }

    SendTargets found_targets;
    // Links whose target row still exists.
    auto links = Statement::prepare(
        db,
        "SELECT l.item_key, l.target_record_id FROM table_row_links AS l JOIN local_records AS r "
        "ON r.id = l.target_record_id AND r.table_id = l.target_table_id WHERE "
        "l.source_field_id = ?1 AND l.source_record_id = ?2 AND l.target_table_id = ?3");
    if (!links) return std::unexpected(links.error());
    for (const SendSource& source : sources) {
        // The query is limited to the current target table, so links made while the field sent to
        // another table are ignored and their items are treated as unlinked.
        auto found = existing_links(*links, field_id, source.source_record_id,
                                    inputs.target_table_id);
        if (!found) return std::unexpected(found.error());
        for (const SendItem& item : source.items) {
            if (auto at = found->find(item.item_key); at != found->end()) {
                found_targets.row_links.emplace(SendItemRef{source.source_record_id, item.item_key},
                                                at->second);
            }
        }
    }

    // The match field finds a row for the items without a link.
    const Field* match_target = inputs.match_field ? targets[*inputs.match_field] : nullptr;
    if (match_target != nullptr) {
        // unlinked and values grow together: entry i of one belongs to entry i of the other, and
        // the lookup results are read by the same index.
        std::vector<SendItemRef> unlinked;
        std::vector<CellValue> values;
        for (const SendSource& source : sources) {
            for (const SendItem& item : source.items) {
                SendItemRef ref{source.source_record_id, item.item_key};
                // A stored link takes precedence, so a linked item keeps its row even if its match
                // value now equals that of another row.
                if (found_targets.row_links.contains(ref)) continue;
                auto value = item.values.find(match_target->id);
                // An item with no value for the match field has nothing to look up and stays
                // without a row.
                if (value == item.values.end()) continue;
                unlinked.push_back(std::move(ref));
                values.push_back(value->second);
            }
        }
        if (!values.empty()) {
            FindRowsInputs lookup;
            lookup.target_table_id = inputs.target_table_id;
            lookup.target_field_id = match_target->id;
            // One hit is enough, as only the first match is used below.
            lookup.limit = 1;
            auto found = find_rows_by_match_key(store, workspace_id, lookup, values);
            if (!found) return std::unexpected(found.error());
            for (std::size_t i = 0; i < unlinked.size(); ++i) {
                if (!(*found)[i].matches.empty()) {
                    found_targets.matched_rows.emplace(std::move(unlinked[i]),
                                                       (*found)[i].matches.front().record_id);
                }
            }
        }
    }

    // The current cells of every live row items go to, an empty entry for a row that holds
    // none of the mapped fields (a missing entry would read as a deleted row).
    std::vector<std::string> target_ids;
    for (const auto* rows : {&found_targets.row_links, &found_targets.matched_rows}) {
        for (const auto& [ref, record_id] : *rows) target_ids.push_back(record_id);
    }
    // Several items can lead to the same row, for example by an equal match value. Sorting comes
    // first because std::unique drops only neighbours: b, a, b becomes a, b, b and then a, b.
    std::sort(target_ids.begin(), target_ids.end());
    target_ids.erase(std::unique(target_ids.begin(), target_ids.end()), target_ids.end());
    std::vector<std::string> mapped_ids;
    for (const auto& [to, entry] : mapping) mapped_ids.push_back(to);
    auto current_rows =
        read_records_by_ids(store, inputs.target_table_id, target_ids, mapped_ids);
    if (!current_rows) return std::unexpected(current_rows.error());
    for (auto& row : *current_rows) {
        found_targets.current_cells.insert_or_assign(
            row.id, SendCells(std::make_move_iterator(row.cells.begin()),
                              std::make_move_iterator(row.cells.end())));
    }
    auto record_count = table_record_count(db, inputs.target_table_id);
    if (!record_count) return std::unexpected(record_count.error());
    // The clamp comes before the cast because a negative count would turn into a huge unsigned
    // one.
    found_targets.record_count = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *record_count));

    SendPlanRequest request{inputs.target_table_id, inputs.match_field,
                            inputs.overwrite == OverwriteMode::fill_empty};
    return write_back_rows(request, *target_fields, std::move(sources), std::move(found_targets));
}

// Writes a plan to the database and returns the position given to the first new row, or the next
// free one if the plan creates none. No transaction is opened here, so undoing the steps before a
// failure depends on one held by the caller.
std::expected<std::int64_t, StorageError> apply_table_send(sqlite3* db,
                                                           std::string_view workspace_id,
                                                           std::string_view source_table_id,
                                                           std::string_view source_field_id,
                                                           const SendPlan& plan,
                                                           std::int64_t now_utc_ms) {
    auto first = read_next_position(db, plan.target_table_id);
    if (!first) return std::unexpected(first.error());
    // New rows take consecutive positions in plan order: with a first position of 40, three
    // creations land on 40, 41 and 42. They are inserted first so that the cells and links written
    // below refer to existing records.
    for (std::size_t i = 0; i < plan.creations.size(); ++i) {
        if (auto ok = insert_record(db, plan.creations[i].record_id, plan.target_table_id,
                                    *first + static_cast<std::int64_t>(i), now_utc_ms, false);
            !ok) {
            return std::unexpected(ok.error());
        }
    }
    if (!model::is_valid_identifier(plan.target_table_id)) return invalid("table");
    for (const auto& [record_id, cells] : plan.updates) {
        if (!model::is_valid_identifier(record_id)) return invalid("record");
    }
    auto fields = load_table_fields(db, plan.target_table_id);
    if (!fields) return std::unexpected(fields.error());
    FieldSet field_set{plan.target_table_id, {}};
    for (const Field& f : *fields) field_set.field_ids.insert(f.id);
    std::vector<RecordCellWrites> writes;
    // Collects the writes of one row. A row without cells adds no entry, so a created row with no
    // values exists but gets no cell write.
    auto add = [&](const std::string& record_id, const SendCells& cells) -> Result<void> {
        auto cell_writes = cell_writes_from_cells(cells);
        if (!cell_writes) return std::unexpected(cell_writes.error());
        if (!cell_writes->empty()) writes.push_back({record_id, std::move(*cell_writes)});
        return {};
    };
    for (const RowCreate& row : plan.creations) {
        if (auto ok = add(row.record_id, row.cells); !ok) return std::unexpected(ok.error());
    }
    for (const auto& [record_id, cells] : plan.updates) {
        if (auto ok = add(record_id, cells); !ok) return std::unexpected(ok.error());
    }
    if (!writes.empty()) {
        if (auto ok = write_record_cells(db, field_set, plan.target_table_id, writes, now_utc_ms);
            !ok) {
            return std::unexpected(ok.error());
        }
    }
    // An item has one link per source field and record. On conflict only the target table and
    // record change, so an item sent to a new row has its link moved there while the link's
    // creation time stays that of the first send.
    auto link = Statement::prepare(
        db,
        "INSERT INTO table_row_links (workspace_id, source_table_id, source_field_id, "
        "source_record_id, item_key, target_table_id, target_record_id, created_at_utc_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (source_field_id, source_record_id, "
        "item_key) DO UPDATE SET target_table_id = excluded.target_table_id, target_record_id = "
        "excluded.target_record_id");
    if (!link) return std::unexpected(link.error());
    for (const RowLinkUpsert& l : plan.row_links) {
        link->reset();
        Result<void> ok;
        // The chain stops at the first call that fails and ok keeps its error; run() is reached
        // only with all eight values bound.
        if (!(ok = link->bind_text(1, workspace_id)) || !(ok = link->bind_text(2, source_table_id)) ||
            !(ok = link->bind_text(3, source_field_id)) ||
            !(ok = link->bind_text(4, l.source_record_id)) || !(ok = link->bind_text(5, l.item_key)) ||
            !(ok = link->bind_text(6, plan.target_table_id)) ||
            !(ok = link->bind_text(7, l.target_record_id)) || !(ok = link->bind_int64(8, now_utc_ms)) ||
            !(ok = link->run())) {
            return std::unexpected(ok.error());
        }
    }
    return *first;
}

}  // namespace zevadev::storage
