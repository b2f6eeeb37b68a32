/*
 * Answers questions about one enrichment cell: what the provider returned, what a JSON cell holds,
 * why its last run failed, and which parts of an answer to list. The functions that read the store
 * check their ids first and pass failures back as error values. The ones that prepare output work
 * from plain ids and entries and consult the installed catalog view, falling back to the raw
 * provider id for names and logos when there is no view. The failure codes produced here are the
 * ones the failure detail text is keyed on.
 */
#include "zevadev/storage/integration/cell_enrichment_state.hpp"

#include <algorithm>
#include <cmath>

#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/integration/attempt_response.hpp"
#include "zevadev/storage/integration/local_record.hpp"
#include "zevadev/storage/integration/paid_call_lookups.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;
using Kind = JsonTreeEntry::Kind;

namespace {

// The first blank id decides the error, in the order project, table, field, record. Blank here
// covers more than an empty string, so an id made of spaces is refused before the store is read.
std::expected<void, StorageError> check_ids(std::string_view project, std::string_view table,
                                            std::string_view field, std::string_view record) {
    if (model::is_blank(project)) return std::unexpected(StorageError::empty_value("project"));
    if (model::is_blank(table)) return std::unexpected(StorageError::empty_value("table"));
    if (model::is_blank(field)) return std::unexpected(StorageError::empty_value("field"));
    if (model::is_blank(record)) return std::unexpected(StorageError::empty_value("record"));
    return {};
}

// The record's cell of a field of the given type.
std::expected<std::optional<model::CellValue>, StorageError> typed_cell(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view record_id, model::FieldType::Kind kind) {
    // Three outcomes are kept apart: an error for a failed read or an id that does not fit, an
    // empty optional when the record has no such cell, and a value otherwise. Callers must test
    // both layers.
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    const auto& fields = (*table)->fields;
    auto field = std::find_if(fields.begin(), fields.end(), [&](const model::Field& f) { return f.id == field_id; });
    if (field == fields.end()) return std::unexpected(StorageError::invalid_value("field"));
    if (field->field_type.kind() != kind) return std::unexpected(StorageError::invalid_value("field type"));
    auto record = find_local_record(store, record_id);
    if (!record) return std::unexpected(record.error());
    // The record is looked up by its id alone, so its table is compared here; otherwise a record
    // of another table could be read through this field.
    if (!*record || (*record)->table_id != table_id) return std::unexpected(StorageError::invalid_value("record"));
    auto it = (*record)->cells.find(std::string(field_id));
    if (it == (*record)->cells.end()) return std::optional<model::CellValue>{};
    return std::optional<model::CellValue>(it->second);
}

// Accepts 1 to 128 ASCII letters, digits or underscores, so "rec_1" passes and "rec-1" does not.
// The ranges are spelled out, which keeps the result independent of the locale.
bool safe_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Decides whether an entry has something to show. Zero and false count as content, while null,
// blank strings and containers without children do not.
bool qualifies(const JsonTreeEntry& e) {
    switch (e.kind) {
    case Kind::Object:
    case Kind::Array: return !e.children.empty();
    case Kind::String: return e.value && !model::is_blank(*e.value);
    case Kind::Number:
    case Kind::Boolean: return true;
    case Kind::Null: return false;
    }
    return false;
}

const CatalogView* catalog() { return installed_catalog_view(); }

}  // namespace

// Prefers the stored response of a paid attempt for this exact row input and falls back to the
// cell's own value. The cell is loaded before either path, so a wrong table, field or record is an
// error even when a paid attempt would have matched.
std::expected<CellAnswer, StorageError> cell_enrichment_answer(
    const StoreHandle& store, std::string_view project_id, std::string_view table_id,
    std::string_view field_id, std::string_view record_id, const model::EnrichmentConfig& config,
    const std::optional<json::Value>& row_input, std::string_view config_hash) {
    if (auto ok = check_ids(project_id, table_id, field_id, record_id); !ok) return std::unexpected(ok.error());
    auto cell = typed_cell(store, table_id, field_id, record_id, model::FieldType::Kind::Enrichment);
    if (!cell) return std::unexpected(cell.error());

    if (row_input) {
        // A key that cannot be built finds nothing; the cell answers instead.
        const RowInput row{std::string(record_id), *row_input};
        if (auto attempt = find_paid_attempt_for_row(store.connection(), config.provider_id, config_hash,
                                                     project_id, row)) {
            // Once an attempt is found, failing to read its response is an error. The cell is not
            // used instead, so the caller never gets a different answer in place of the paid one.
            auto response = read_attempt_response(store, *attempt);
            if (!response) return std::unexpected(response.error());
            return CellAnswer{std::move(response->provider_id), *attempt, std::move(response->response),
                              response->http_status};
        }
    }

    // A missing cell is refused only here, because a paid attempt can answer for a record that has
    // no cell yet.
    if (!*cell) return std::unexpected(StorageError::invalid_value("cell"));
    const model::CellValue& value = **cell;
    json::Value answer;
    switch (value.kind()) {
    case model::CellValue::Kind::Null: return std::unexpected(StorageError::invalid_value("cell empty"));
    case model::CellValue::Kind::Text: answer = json::Value::string(value.as_text()); break;
    case model::CellValue::Kind::Number:
        // JSON has no form for NaN or infinity, so such a number is refused before conversion.
        if (!std::isfinite(value.as_number())) return std::unexpected(StorageError::invalid_value("cell value"));
        answer = json::Value::from_double(value.as_number());
        break;
    case model::CellValue::Kind::Boolean: answer = json::Value::boolean(value.as_boolean()); break;
    case model::CellValue::Kind::Date: answer = json::Value::from_i64(value.as_date()); break;
    case model::CellValue::Kind::Json: {
        auto parsed = json::parse(value.as_text());
        if (!parsed) return std::unexpected(StorageError::invalid_value("cell json"));
        answer = std::move(*parsed);
        break;
    }
    }
    // The empty attempt marks an answer that came from the cell, and the provider is then taken
    // from the column's config.
    CellAnswer out{config.provider_id, std::nullopt, std::move(answer), std::nullopt};
    // With no attempt to supply a status, one is taken from a top-level "http_status" in the
    // answer. It must be an integer that fits 16 bits: 404 is kept, while 70000 leaves the status
    // unset and the answer still goes out.
    if (const json::Value* status = out.answer.is_object() ? out.answer.find("http_status") : nullptr) {
        if (auto n = status->as_u64(); n && status->is_integer() && *n < 65536) {
            out.http_status = static_cast<std::uint16_t>(*n);
        }
    }
    return out;
}

// Pairs the caller's label with a tree of the cell's JSON, built under kJsonTreeLimit. Unlike the
// answer lookup it takes only cells of a Json field, and a missing cell is an error, not an empty
// tree.
std::expected<std::pair<std::string, JsonTree>, StorageError> json_cell_view(
    const StoreHandle& store, std::string_view project_id, std::string_view table_id,
    std::string_view field_id, std::string_view record_id, std::string_view provider_label) {
    if (auto ok = check_ids(project_id, table_id, field_id, record_id); !ok) return std::unexpected(ok.error());
    if (model::is_blank(provider_label)) return std::unexpected(StorageError::invalid_value("provider"));
    auto cell = typed_cell(store, table_id, field_id, record_id, model::FieldType::Kind::Json);
    if (!cell) return std::unexpected(cell.error());
    if (!*cell) return std::unexpected(StorageError::invalid_value("cell"));
    if (!(*cell)->is_json()) return std::unexpected(StorageError::invalid_value("cell json"));
    auto parsed = json::parse((*cell)->as_text());
    if (!parsed) return std::unexpected(StorageError::invalid_value("cell json"));
    return std::make_pair(std::string(provider_label), json_cell_tree(*parsed, kJsonTreeLimit));
}

// Gives the code of the newest failed, uncertain or stopped queue item for this cell, or an empty
// optional when there is none. Ids go through the stricter character check here, not just the
// blank check.
std::expected<std::optional<std::string>, StorageError> cell_run_failure_code(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view record_id) {
    if (!safe_id(table_id)) return std::unexpected(StorageError::invalid_value("table"));
    if (!safe_id(field_id)) return std::unexpected(StorageError::invalid_value("field"));
    if (!safe_id(record_id)) return std::unexpected(StorageError::invalid_value("record"));
    // The status filter applies before the ordering, so items in other states never reach the code
    // below. Ties on the item's update time go to the run created last.
    auto st = detail::Statement::prepare(
        store.connection(),
        "SELECT i.status FROM run_job_queue_items i JOIN run_job_queue q ON q.run_id = i.run_id "
        "WHERE q.workspace_id = ?1 AND q.table_id = ?2 AND q.field_id = ?3 AND i.record_id = ?4 AND "
        "i.status IN ('failed', 'needs_review', 'stopped') ORDER BY i.updated_at_utc_ms DESC, "
        "q.created_at_utc_ms DESC LIMIT 1");
    if (!st) return std::unexpected(st.error());
    // The array order must match ?1 to ?4 in the query; bind positions count from one, hence i +
    // 1.
    const std::string_view binds[] = {store.workspace_id(), table_id, field_id, record_id};
    for (int i = 0; i < 4; ++i) {
        if (auto ok = st->bind_text(i + 1, binds[i]); !ok) return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    const std::string status = st->text(0);
    if (status == "needs_review") return std::optional<std::string>("provider_result_uncertain");
    if (status == "stopped") return std::optional<std::string>("enrichment_stopped");
    // Only "failed" can remain, because the query lets three statuses through. A status added to
    // its list needs its own branch above, or it is reported as a plain failure.
    return std::optional<std::string>("enrichment_failed");
}

// Builds an object with the code under "error" and a sentence for people under "message". A code
// it does not recognise is still passed through unchanged, with the general failure sentence.
json::Value run_failure_detail(std::string_view code) {
    json::Value out = json::Value::object();
    out.append("error", json::Value::string(std::string(code)));
    std::string message = "The enrichment failed before a provider result was stored.";
    if (code == "enrichment_stopped") {
        message = "The enrichment stopped before this row completed.";
    } else if (code == "provider_result_uncertain") {
        message = "The provider call may have completed, but Zevadev could not safely apply its result.";
    }
    out.append("message", json::Value::string(std::move(message)));
    return out;
}

std::pair<std::string, std::string> provider_name_and_logo(std::string_view provider_id) {
    if (const CatalogView* view = catalog()) {
        // A listed provider without a logo still shows its name.
        auto name = view->provider_display_name(provider_id);
        auto logo = view->provider_logo_name(provider_id);
        // Name and logo fall back separately: a provider with a name but no logo gets that name
        // and its id as the logo key.
        if (name || logo)
            return {name ? std::move(*name) : std::string(provider_id), logo ? std::move(*logo) : std::string(provider_id)};
    }
    return {std::string(provider_id), std::string(provider_id)};
}

// Picks the entries to show, in this order: the content of "json", text parts of AI answers, the
// method's catalog outputs, then leftover plain values for providers that are not AI. The result
// keeps that order, not the order of the input.
std::vector<JsonTreeEntry> answer_display_entries(std::string_view provider_id, std::string_view method_id,
                                                  std::span<const JsonTreeEntry> entries) {
    const CatalogView* view = catalog();
    std::vector<std::string> outputs;
    if (view != nullptr) {
        if (auto method = view->find_method(provider_id, method_id)) outputs = method->output_fields;
    }
    // Without a catalog view or a category the provider counts as not AI, so its plain values are
    // still listed at the end.
    const bool ai = view != nullptr && view->provider_category(provider_id) == std::optional<std::string>("AI");

    std::vector<JsonTreeEntry> out;
    // Entries are matched by path, not key, because the same key can occur at several depths.
    auto listed = [&](const std::string& path) {
        return std::any_of(out.begin(), out.end(), [&](const JsonTreeEntry& e) { return e.path == path; });
    };
    auto top = [&](std::string_view key) -> const JsonTreeEntry* {
        for (const auto& e : entries) {
            if (e.key == key) return &e;
        }
        return nullptr;
    };

    bool structured = false;
    // An object is replaced by its children, so {"json": {"a": 1, "b": 2}} lists a and b. An array
    // or plain value stays one entry. An empty object leaves structured false, so the text can
    // still be used.
    if (const JsonTreeEntry* j = top("json")) {
        if (j->kind == Kind::Object && !j->children.empty()) {
            out.insert(out.end(), j->children.begin(), j->children.end());
            structured = true;
        } else if (j->kind != Kind::Object && qualifies(*j)) {
            out.push_back(*j);
            structured = true;
        }
    }
    const JsonTreeEntry* text_entry = top("text");
    const bool text_is_text = text_entry != nullptr && text_entry->kind == Kind::String;
    bool text_parts = false;
    // Nested text is searched only when neither structured content nor a top-level text string
    // exists, which avoids showing the same answer twice.
    if (ai && !structured && !text_is_text) {
        text_parts = true;
        // The lambda receives itself as an argument because it cannot name itself while being
        // defined. In output, content, text nested through arrays, every non-blank text string is
        // collected in document order; a "text" that is not a string is searched like other
        // children.
        auto search = [&](auto&& self, const JsonTreeEntry& e) -> void {
            for (const auto& child : e.children) {
                if (child.key == "text" && child.kind == Kind::String) {
                    if (child.value && !model::is_blank(*child.value)) out.push_back(child);
                    continue;
                }
                self(self, child);
            }
        };
        for (const auto& e : entries) {
            if (e.key == "output" || e.key == "content") search(search, e);
        }
    }
    for (const std::string& name : outputs) {
        // The catalog's "text" output is used only when it is a top-level string and no structured
        // content took its place.
        if (name == "text" && (structured || text_parts || !text_is_text)) continue;
        const JsonTreeEntry* e = top(name);
        if (e != nullptr && qualifies(*e) && !listed(e->path)) out.push_back(*e);
    }
    // Plain values the catalog did not name are added here, minus cost, status and underscore
    // keys. With no outputs listed, {"city": "Rome", "tags": ["x"], "cost_usd": 0.01} shows only
    // city. Containers appear only through the steps above.
    if (!ai) {
        for (const auto& e : entries) {
            if (e.kind == Kind::Object || e.kind == Kind::Array) continue;
            if (e.key.starts_with("_") || e.key == "cost_usd" || e.key == "cost_estimate" ||
                e.key == "http_status") {
                continue;
            }
            if (qualifies(e) && !listed(e.path)) out.push_back(e);
        }
    }
    return out;
}

}  // namespace zevadev::storage
