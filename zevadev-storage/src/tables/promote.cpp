/*
 * Builds and runs the SQL that copies values out of a JSON source column into newly added columns.
 * insert_promoted_fields does the work: it checks the whole batch first, asks
 * promote_copy_statement for one fill per field, then opens a transaction that moves existing
 * fields, saves the new ones, runs the fills and records commit, audit event and sync entry. A
 * field that computes its value from the source by formula gets no fill; its lookup is only
 * compared with the planned path. The caller must supply a commit that already names the table and
 * each new field.
 */
#include "zevadev/storage/tables/promote.hpp"

#include <algorithm>

#include "sql.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::FieldType;
using model::StorageError;

namespace {

// A linear search, enough for the short id lists of a commit scope.
bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The source document of a record: a JSON cell holds it as text, so it is parsed once more.
constexpr const char* kDocument = "json(json_extract(fields, ?4))";

// value and types are spliced in as SQL text, so types must be a predicate that can follow
// json_type(...), such as "IN ('true', 'false')". When the path is absent from a document,
// json_type gives NULL, the predicate is not true and the record keeps both its fields and its
// timestamp. The numbered parameters are shared by all variants: ?1 target cell path, ?2 time, ?3
// table, ?4 source cell path, ?5 path inside the document.
std::string fill_statement(const std::string& value, const char* types) {
    return "UPDATE local_record_data SET fields = json_set(fields, ?1, " + value +
           "), updated_at_utc_ms = ?2 WHERE table_id = ?3 AND json_extract(fields, ?4) IS NOT "
           "NULL AND json_valid(json_extract(fields, ?4)) AND json_type(" +
           std::string(kDocument) + ", ?5) " + types;
}

// The value at the path as its JSON text, exactly as the document writes it: a number keeps
// its literal ("0.30000000000000004", "12345678901234567890"), where json_extract would hand
// back a double that SQLite prints with 15 digits.
std::string value_json() { return "(" + std::string(kDocument) + " -> ?5)"; }

// Accepts only a formula of the shape JSON_LOOKUP(source field, "path") whose field and path both
// agree with the plan. The field type must already be a formula, because formula_definition() is
// read at once.
Result<void> check_lookup(const PlannedField& planned, std::string_view source_field_id) {
    const auto& type = planned.field.field_type;
    auto parsed = formula::parse_formula(type.formula_definition().expression);
    const auto lookup_definition = std::unexpected(StorageError::invalid_value("lookup definition"));
    if (!parsed) return lookup_definition;
    const formula::FormulaExpr& call = *parsed;
    // The size test comes before the child accesses, so children[0] and children[1] exist when
    // they are read. A wrong shape reports "lookup definition"; a well-formed call with another
    // function name, field or path reports "lookup source".
    if (call.kind != formula::FormulaExpr::Kind::Call || call.children.size() != 2 ||
        call.children[0].kind != formula::FormulaExpr::Kind::FieldRef ||
        call.children[1].kind != formula::FormulaExpr::Kind::Literal ||
        !call.children[1].literal.is_text()) {
        return lookup_definition;
    }
    const auto lookup_source = std::unexpected(StorageError::invalid_value("lookup source"));
    if (call.name != "JSON_LOOKUP" || call.children[0].name != source_field_id) {
        return lookup_source;
    }
    auto path = model::parse_json_path(call.children[1].literal.as_text());
    if (!path) return std::unexpected(path.error());
    // The literal is parsed before the comparison, so planned.source_path has to hold the output
    // of parse_json_path and not the path as the user typed it.
    if (*path != planned.source_path) return lookup_source;
    return {};
}

}  // namespace

// Checks id, key and label only. The type definition is checked later by validate_new_field, which
// insert_promoted_fields runs on each planned field.
std::expected<Field, StorageError> new_field_record(std::string id, std::string key,
                                                    std::string label, model::FieldType type) {
    if (!model::is_valid_identifier(id)) return std::unexpected(StorageError::invalid_value("field"));
    if (!model::is_valid_identifier(key)) {
        return std::unexpected(StorageError::invalid_value("field key"));
    }
    if (auto ok = check_field_label(label); !ok) return std::unexpected(ok.error());
    return Field{std::move(id), std::move(key), std::move(label), std::move(type)};
}

std::expected<void, StorageError> validate_new_field(const Field& field) {
    if (auto ok = check_field_label(field.label); !ok) return ok;
    return validate_field_definition(field);
}

// The scope may name more tables and fields than these; it only has to include both given ids. A
// batch therefore shares one commit, checked once per field.
std::expected<void, StorageError> check_field_added_commit(const CommitRow& commit,
                                                           std::string_view table_id,
                                                           std::string_view field_id) {
    if (commit.kind != CommitKind::field_added) {
        return std::unexpected(StorageError::invalid_value("commit kind"));
    }
    if (!contains(commit.scope.table_ids, table_id) || !contains(commit.scope.field_ids, field_id)) {
        return std::unexpected(StorageError::invalid_value("commit scope"));
    }
    return {};
}

// A match on either id or key counts as taken. Labels are not compared here, so their uniqueness
// has to be settled before the insert.
bool field_id_or_key_taken(const std::vector<Field>& existing,
                           const std::vector<PlannedField>& earlier, const Field& field) {
    auto same = [&](const Field& other) { return other.id == field.id || other.key == field.key; };
    return std::any_of(existing.begin(), existing.end(), same) ||
           std::any_of(earlier.begin(), earlier.end(),
                       [&](const PlannedField& p) { return same(p.field); });
}

// There are three outcomes: a statement to run, an empty optional for a formula that needs no
// copying, or an error for a type that cannot be filled from JSON.
std::expected<std::optional<std::string>, StorageError> promote_copy_statement(
    const PlannedField& planned, std::string_view source_field_id,
    std::string_view /*source_path*/) {
    using Kind = FieldType::Kind;
    const std::string type_at = "json_type(" + std::string(kDocument) + ", ?5)";
    switch (planned.field.field_type.kind()) {
        case Kind::Text:
        case Kind::Url:
        case Kind::Email:
        case Kind::Phone:
            // Stored as a string: the text itself, a number's literal, true and false as 1 and 0.
            return fill_statement("CASE " + type_at + " WHEN 'text' THEN json_extract(" +
                                      std::string(kDocument) +
                                      ", ?5) WHEN 'true' THEN '1' WHEN 'false' THEN '0' ELSE '' "
                                      "|| " +
                                      value_json() + " END",
                                  "IN ('text', 'integer', 'real', 'true', 'false')");
        case Kind::Number:
            // The -> operator yields JSON, which json_set inserts as a number and not as a quoted
            // string.
            return fill_statement(value_json(), "IN ('integer', 'real')");
        case Kind::Boolean:
            // json() is needed so that json_set stores the boolean true; the bare CASE result
            // would be stored as the string "true".
            return fill_statement("json(CASE " + type_at +
                                      " WHEN 'true' THEN 'true' WHEN 'false' THEN 'false' END)",
                                  "IN ('true', 'false')");
        case Kind::Json:
            // The structure's JSON text, stored as a string like every JSON cell.
            return fill_statement("'' || " + value_json(), "IN ('object', 'array')");
        case Kind::Formula:
            if (auto ok = check_lookup(planned, source_field_id); !ok) {
                return std::unexpected(ok.error());
            }
            return std::optional<std::string>{};
        case Kind::Date:
        case Kind::Enrichment:
        case Kind::SingleSelect:
        case Kind::MultiSelect:
            break;
    }
    return std::unexpected(StorageError::invalid_value("promote field type"));
}

std::expected<std::int64_t, StorageError> insert_promoted_fields(
    const StoreHandle& store, std::string_view project, std::string_view table_id,
    std::string_view source_field_id, const std::vector<PlannedField>& planned,
    std::int64_t position, const CommitRow& commit, const AuditEvent& audit) {
    if (model::is_blank(project)) return std::unexpected(StorageError::empty_value("project"));
    if (model::is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (model::is_blank(source_field_id)) {
        return std::unexpected(StorageError::empty_value("source field"));
    }
    // planned.front() is read further down, so an empty batch has to stop here.
    if (planned.empty()) return std::unexpected(StorageError::invalid_value("fields"));
    sqlite3* db = store.connection();
    auto owner = table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    // A table that does not exist and one that belongs to another workspace give the same error.
    if (!*owner || **owner != project) return std::unexpected(StorageError::invalid_value("table"));
    auto stored = load_table_fields(db, table_id);
    if (!stored) return std::unexpected(stored.error());
    const Field* source = find_field_by_id(*stored, source_field_id);
    // The source column may itself be new, but only as the first planned field. It is then saved
    // before the fields that read from it.
    const bool source_planned = source == nullptr && planned.front().field.id == source_field_id;
    if (source_planned) source = &planned.front().field;
    if (source == nullptr) return std::unexpected(StorageError::invalid_value("source field"));
    const auto source_kind = source->field_type.kind();
    if (source_kind != FieldType::Kind::Json && source_kind != FieldType::Kind::Enrichment) {
        return std::unexpected(StorageError::invalid_value("source field type"));
    }
    auto count = count_table_fields(db, table_id);
    if (!count) return std::unexpected(count.error());
    // A position equal to the count is valid and appends at the end.
    if (position < 0 || position > *count) {
        return std::unexpected(StorageError::invalid_value("field position"));
    }
    // fills runs parallel to planned: fills[i] belongs to planned[i], and an empty entry means
    // that nothing is copied. Each path through the loop must therefore add exactly one entry or
    // leave the function.
    std::vector<std::optional<std::string>> fills;
    std::vector<PlannedField> earlier;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const PlannedField& p = planned[i];
        const bool is_source = source_planned && i == 0;
        if (!is_source && model::is_blank(p.source_path)) {
            return std::unexpected(StorageError::empty_value("json path"));
        }
        if (auto ok = validate_new_field(p.field); !ok) return std::unexpected(ok.error());
        if (auto ok = check_field_added_commit(commit, table_id, p.field.id); !ok) {
            return std::unexpected(ok.error());
        }
        // The field is compared with the earlier ones before it joins them; the other order would
        // make it collide with itself.
        if (field_id_or_key_taken(*stored, earlier, p.field)) {
            return std::unexpected(StorageError::invalid_value("field"));
        }
        earlier.push_back(p);
        if (is_source) {
            fills.emplace_back();
            continue;
        }
        auto fill = promote_copy_statement(p, source_field_id, p.source_path);
        if (!fill) return std::unexpected(fill.error());
        fills.push_back(std::move(*fill));
    }
    // This is the path of the source cell within a record's fields, bound as ?4. The path inside
    // that cell's document is bound separately as ?5.
    auto source_path = field_json_path(source_field_id);
    if (!source_path) return std::unexpected(source_path.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    // All checks on the batch are done by now, so bad input is refused before anything is written.
    // Any error return below leaves before tx->commit().
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    const auto n = static_cast<std::int64_t>(planned.size());
    // Room is made before the saves: with position 2 and three planned fields, the loop writes at
    // 2, 3 and 4, so the fields already there must move by three.
    if (auto ok = shift_field_positions(db, table_id, position, n, *now); !ok) {
        return std::unexpected(ok.error());
    }
    // Each view places the new columns beside the source (or the field they follow) in its own
    // column order; shifting every view's columns at one position would reorder the others.
    std::optional<std::pair<std::string, bool>> anchor;
    if (!source_planned) {
        anchor.emplace(std::string(source_field_id), true);
    } else if (position > 0) {
        anchor.emplace((*stored)[static_cast<std::size_t>(position - 1)].id, true);
    } else if (!stored->empty()) {
        // At position 0 there is no field to follow, so the flag is false and the current first
        // field serves as the right-hand neighbour. In a table without fields the anchor stays
        // empty and the first new field is not placed beside anything.
        anchor.emplace(stored->front().id, false);
    }
    std::int64_t written = 0;
    std::vector<std::pair<Field, std::int64_t>> entries;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const Field& field = planned[i].field;
        const std::int64_t at = position + static_cast<std::int64_t>(i);
        if (auto ok = save_table_field(db, table_id, field, at, *now); !ok) {
            return std::unexpected(ok.error());
        }
        if (anchor) {
            if (auto ok = place_view_columns_beside(db, table_id, anchor->first, field.id,
                                                    anchor->second, *now);
                !ok) {
                return std::unexpected(ok.error());
            }
        }
        // The next field follows the one just placed. Keeping the original anchor would put B
        // before A when A and B are planned in that order.
        anchor.emplace(field.id, true);
        entries.emplace_back(field, at);
        if (!fills[i]) continue;
        auto field_path = field_json_path(field.id);
        if (!field_path) return std::unexpected(field_path.error());
        auto changed = write_fields_with_search_index(
            db, SearchSource::field(std::string(table_id), field.id),
            [&]() -> Result<std::int64_t> {
                auto st = Statement::prepare(db, *fills[i]);
                if (!st) return std::unexpected(st.error());
                Result<void> ok;
                // The chain stops at the first failed bind or run, and ok keeps that error.
                if (!(ok = st->bind_text(1, *field_path)) || !(ok = st->bind_int64(2, *now)) ||
                    !(ok = st->bind_text(3, table_id)) || !(ok = st->bind_text(4, *source_path)) ||
                    !(ok = st->bind_text(5, planned[i].source_path)) || !(ok = st->run())) {
                    return std::unexpected(ok.error());
                }
                // The count is taken straight after the update, because sqlite3_changes64 reports
                // only the latest completed write on the connection.
                return sqlite3_changes64(db);
            });
        if (!changed) return std::unexpected(changed.error());
        // This counts filled cells, not records: one record that gets values in two new fields
        // adds two.
        written += *changed;
    }
    if (auto ok = write_commit(db, project, commit); !ok) return std::unexpected(ok.error());
    if (auto ok = append_audit_event(db, audit); !ok) return std::unexpected(ok.error());
    // Queued only when the workspace syncs.
    if (auto ok = queue_field_batch(db, commit, table_id, entries); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return written;
}

}  // namespace zevadev::storage
