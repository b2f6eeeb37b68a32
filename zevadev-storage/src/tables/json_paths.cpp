/*
 * Works with paths inside JSON and enrichment cells: it suggests paths worth their own column,
 * turns requested labels or paths into promotion requests, and pages through the values found at
 * one path. Suggestions come from a sample of the table's first records, combined with the outputs
 * the catalog declares for the field's method. Paging runs a filtered query in position order and
 * stops at a row limit or a size budget, whichever comes first. Choosing the source field when the
 * caller names none is a separate step that the suggestions depend on.
 */
#include "zevadev/storage/tables/json_paths.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>

#include "reads/statement_values.hpp"
#include "zevadev/formula/checker.hpp"
#include "zevadev/formula/source.hpp"
#include "zevadev/model/json_shape.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/integration/lookup_paths.hpp"
#include "zevadev/storage/reads/query_clock.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;

namespace {

// The first `count` characters of a text, or the whole text when it is shorter; whether it was
// cut.
bool cut_to_chars(std::string& text, std::size_t count) {
    std::size_t pos = 0;
    // Steps by code point, not by byte, so the cut cannot fall inside a multi-byte character. A
    // text of exactly count characters is not cut.
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) model::next_code_point(text, pos);
    if (pos >= text.size()) return false;
    text.resize(pos);
    return true;
}

// The value as a page holds it: strings over the cap cut, structures over the cap as the cut
// text of their JSON; whether it was shortened.
bool shorten(json::Value& value) {
    if (value.is_string()) {
        std::string text = value.as_string();
        if (!cut_to_chars(text, kExtractValueChars)) return false;
        value = json::Value::string(std::move(text));
        return true;
    }
    if (value.is_array() || value.is_object()) {
        // A structure within the cap stays a structure, since the value is replaced only after a
        // cut. Once cut, it is a plain string that in general no longer parses as JSON.
        std::string text = json::to_compact(value);
        if (!cut_to_chars(text, kExtractValueChars)) return false;
        value = json::Value::string(std::move(text));
        return true;
    }
    return false;
}

// Looks at the characters alone, so an object key such as "2024" counts as an index too. An empty
// segment does not.
bool is_index_segment(std::string_view segment) {
    return !segment.empty() &&
           std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "first_name" gives "First Name".
std::string segment_words(std::string_view segment) {
    std::string out;
    bool space = false;
    for (char c : segment) {
        if (c == '_' || c == '-' || c == ' ') {
            // Separators are held back until another character follows, which collapses runs and
            // drops them at both ends: "__first--name_" also gives "First Name".
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        const bool first = out.empty() || out.back() == ' ';
        out += first && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        space = false;
    }
    return out;
}

// Splits a JSON Pointer and undoes its escapes, so "/a~1b/0" gives "a/b" and "0". A path without a
// leading slash gives no segments, and "/" gives one empty segment.
std::vector<std::string> pointer_segments(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    for (;;) {
        // The split happens before unescaping, so an escaped slash stays inside its segment.
        const std::size_t end = path.find('/');
        std::string segment;
        for (std::size_t i = 0; i < path.substr(0, end).size(); ++i) {
            // Looking one character ahead cannot pair across segments, because the character after
            // a segment's end is a slash and neither 0 nor 1.
            if (path[i] == '~' && i + 1 < path.size() && (path[i + 1] == '0' || path[i + 1] == '1')) {
                segment += path[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                segment += path[i];
            }
        }
        out.push_back(std::move(segment));
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return out;
}

std::size_t slash_count(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

std::string replace_wildcards(std::string path) {
    for (std::size_t at = 0; (at = path.find("/*", at)) != std::string::npos; at += 2) {
        if (at + 2 == path.size() || path[at + 2] == '/') path[at + 1] = '0';
    }
    return path;
}

// The first records of the table in position order, with their cells of the given fields.
std::expected<std::vector<model::RecordRow>, StorageError> sample_records(
    sqlite3* db, std::string_view table_id, const std::vector<model::Field>& fields,
    const std::vector<std::string>& field_ids) {
    auto st = detail::prepare_bound(
        db, "SELECT id FROM local_records WHERE table_id = ?1 ORDER BY position, id LIMIT ?2",
        {std::string(table_id), kRecommendSampleRows});
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> ids;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        ids.push_back(st->text(0));
    }
    auto cells = load_record_cells(db, table_id, ids, field_type_map(fields), field_ids);
    if (!cells) return std::unexpected(cells.error());
    std::vector<model::RecordRow> out;
    // Follows the id list to keep the position order. A record with no cells still gets a row,
    // with an empty cell map.
    for (auto& id : ids) {
        model::RecordRow record{id, {}};
        if (auto at = cells->find(id); at != cells->end()) {
            for (auto& [field_id, value] : at->second) record.cells.emplace(field_id, value);
        }
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace

// Builds a label from the last segments that are not indexes: "/people/0/first_name" gives "First
// Name" for one segment and "People First Name" for two. Indexes are used only when the path has
// nothing else, and "Field" stands in when no words remain.
std::string label_from_json_path(std::string_view path, std::size_t segments) {
    std::vector<std::string> all = pointer_segments(path);
    std::vector<std::string> named;
    for (auto& segment : all) {
        if (!segment.empty() && !is_index_segment(segment)) named.push_back(segment);
    }
    if (named.empty()) {
        for (auto& segment : all) {
            if (!segment.empty()) named.push_back(segment);
        }
    }
    const std::size_t from = named.size() > segments ? named.size() - segments : 0;
    std::string out;
    for (std::size_t i = from; i < named.size(); ++i) {
        std::string words = segment_words(named[i]);
        if (words.empty()) continue;
        if (!out.empty()) out += ' ';
        out += words;
    }
    return out.empty() ? "Field" : out;
}

namespace {

// The path a lookup names by its label, or why there is none.
std::expected<std::string, StorageError> path_for_label(std::string_view label,
                                                        std::span<const model::JsonShapePath> paths) {
    // Paths that fit the label's lookup target are tried first, and name matching over the leaves
    // is the fallback when there are none. A tie for first place is returned as an error listing
    // the tied paths, so the caller has to choose.
    auto candidates = lookup_path_candidates(paths, lookup_target_for(label));
    order_path_candidates(candidates);
    if (!candidates.empty()) {
        // The candidates are already ordered, so comparing the first two is enough to detect a
        // tie.
        if (candidates.size() == 1 || !path_candidates_tie(candidates[0], candidates[1])) {
            return candidates[0].path;
        }
        std::vector<std::string> tied;
        for (const auto& c : candidates) {
            if (tied.size() == kMaxLookupCandidates || !path_candidates_tie(candidates[0], c)) break;
            tied.push_back(c.path);
        }
        return std::unexpected(StorageError::unresolved_name(std::string(label), std::move(tied)));
    }
    const auto leaves = leaf_path_suggestions(paths);
    std::vector<model::NameCandidate> names;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        char id[24];
        // The padded index serves as the id, so "00000010" sorts after "00000009" and leaf_of can
        // turn it back into a position. The buffer has room for a 20-digit size_t and its
        // terminator.
        std::snprintf(id, sizeof id, "%08zu", i);  // ties keep the list order
        names.push_back({id, leaves[i].label, leaves[i].semantic});
    }
    const auto outcome = model::best_name_match(label, names);
    auto leaf_of = [&](const model::NameMatch& m) -> const std::string& {
        return leaves[std::stoul(m.id)].path;
    };
    if (const auto* matched = std::get_if<model::NameMatched>(&outcome)) {
        return leaf_of(matched->match);
    }
    std::vector<std::string> offered;
    auto offer = [&](const std::string& path) {
        if (offered.size() < kMaxLookupCandidates &&
            std::find(offered.begin(), offered.end(), path) == offered.end()) {
            offered.push_back(path);
        }
    };
    // Ambiguous matches are offered first; the other leaves then fill the list up to the cap,
    // without repeats.
    if (const auto* ambiguous = std::get_if<model::NameAmbiguous>(&outcome)) {
        for (const auto& m : ambiguous->matches) offer(leaf_of(m));
    }
    for (const auto& leaf : leaves) offer(leaf.path);
    return std::unexpected(StorageError::unresolved_name(std::string(label), std::move(offered)));
}

}  // namespace

// Returns one result per lookup in the same order, so a caller can pair them up. A lookup that
// fails leaves its error in its slot and does not stop the others.
std::vector<std::expected<PromotePathRequest, StorageError>> resolve_lookup_requests(
    const std::vector<LookupArg>& lookups, std::span<const model::JsonShapePath> paths,
    const std::optional<std::string>& sample_record_id,
    const std::vector<std::pair<std::string, json::Value>>& samples, std::string_view table_id,
    std::string_view source_field_id) {
    std::vector<std::expected<PromotePathRequest, StorageError>> out;
    for (const LookupArg& lookup : lookups) {
        std::expected<std::string, StorageError> path =
            lookup.json_path ? model::normalize_json_path(*lookup.json_path)
                             : path_for_label(lookup.label, paths);
        if (!path) {
            out.push_back(std::unexpected(path.error()));
            continue;
        }
        // A record named by the caller is used for each lookup as it is. Otherwise the first
        // sample with a value at the path is taken, where JSON null does not count as a value.
        std::optional<std::string> record = sample_record_id;
        for (std::size_t i = 0; !record && i < samples.size(); ++i) {
            auto at = model::json_value_at_path(samples[i].second, *path);
            if (at && *at != nullptr && !(*at)->is_null()) record = samples[i].first;
        }
        if (!record) {
            out.push_back(std::unexpected(StorageError::unresolved_name(lookup.label, {})));
            continue;
        }
        out.push_back(PromotePathRequest{std::string(table_id), std::string(source_field_id), "",
                                         std::move(*path), lookup.label, std::move(*record)});
    }
    return out;
}

// Suggests paths in two passes: outputs declared by the method and seen in the sample come first,
// in declared order, followed by other paths found often enough. Paths that a lookup formula on
// this field already extracts are left out, and the list stops at kMaxRecommendedColumns.
std::expected<std::vector<RecommendedColumn>, StorageError> recommend_extraction_columns(
    const StoreHandle& store, std::string_view table_id, const std::optional<std::string>& source) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    const std::vector<model::Field>& fields = (*table)->fields;
    auto chosen_source = resolve_json_source_field(fields, source);
    if (!chosen_source) return std::unexpected(chosen_source.error());
    const model::Field& field = **chosen_source;

    using Kind = model::FieldType::Kind;
    std::vector<std::string> json_fields;
    for (const auto& f : fields) {
        if (f.field_type.kind() == Kind::Json || f.field_type.kind() == Kind::Enrichment) {
            json_fields.push_back(f.id);
        }
    }
    auto sample = sample_records(store.connection(), table_id, fields, json_fields);
    if (!sample) return std::unexpected(sample.error());

    struct Observed {
        std::string path;
        double share = 0;
    };
    std::vector<Observed> observed;
    for (const auto& entry : model::infer_json_field_shape(field.id, *sample).paths) {
        // Containers are skipped, so only paths to single values are suggested.
        if (entry.type == "array" || entry.type == "object") continue;
        if (entry.path.starts_with("/_zevadev")) continue;
        // Wildcards are resolved here so that the comparisons with declared and extracted paths
        // below work on concrete paths.
        observed.push_back({replace_wildcards(entry.path), entry.share});
    }
    // The larger share goes first, then the shallower path: at equal shares "/name" precedes
    // "/address/city". The stable sort keeps the inferred order for full ties.
    std::stable_sort(observed.begin(), observed.end(), [](const Observed& a, const Observed& b) {
        if (a.share != b.share) return a.share > b.share;
        return slash_count(a.path) < slash_count(b.path);
    });

    std::vector<std::string> declared;
    if (const auto* config = field.field_type.if_enrichment()) {
        if (auto method = catalog_find_method(config->provider_id, config->method_id)) {
            declared = method->output_paths;
            // Declared output fields are bare keys, so a slash is added to make them comparable
            // with paths.
            for (const auto& key : method->output_fields) declared.push_back("/" + key);
        }
    }
    std::set<std::string> extracted;
    for (const auto& f : fields) {
        const auto* formula = f.field_type.if_formula();
        if (formula == nullptr) continue;
        auto parts = formula::json_lookup_formula_parts(*formula);
        if (parts && parts->source_field_id == field.id) extracted.insert(parts->path);
    }

    std::vector<std::string> paths;
    // Starting from the extracted paths lets one insert reject both existing columns and repeats.
    std::set<std::string> taken = extracted;
    auto offer = [&](const std::string& path) {
        if (paths.size() < kMaxRecommendedColumns && taken.insert(path).second) {
            paths.push_back(path);
        }
    };
    // A declared path qualifies at any share as long as the sample contains it. At a share of 0.2
    // it is offered here, while an undeclared path at 0.2 fails the 0.5 threshold below.
    for (const auto& path : declared) {
        if (std::any_of(observed.begin(), observed.end(),
                        [&](const Observed& o) { return o.path == path; })) {
            offer(path);
        }
    }
    for (const auto& o : observed) {
        if (o.share >= 0.5) offer(o.path);
    }

    std::set<std::string> field_labels;
    for (const auto& f : fields) field_labels.insert(model::unicode_lower(f.label));
    std::vector<std::string> labels;
    for (const auto& path : paths) labels.push_back(label_from_json_path(path, 1));
    // A label that clashes with a table field or another suggestion is rebuilt from two segments.
    // Changes apply as the loop goes: for "/home/city" and "/work/city" the first becomes "Home
    // City", after which the second no longer clashes and stays "City". Table labels are compared
    // in lower case, suggestions exactly.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        bool clash = field_labels.contains(model::unicode_lower(labels[i]));
        for (std::size_t j = 0; j < paths.size() && !clash; ++j) {
            clash = j != i && labels[j] == labels[i];
        }
        if (clash) labels[i] = label_from_json_path(paths[i], 2);
    }
    std::vector<RecommendedColumn> out;
    for (std::size_t i = 0; i < paths.size(); ++i) out.push_back({labels[i], paths[i]});
    return out;
}

// Returns one page of values at json_path, in position order, together with the offset to continue
// from. Offsets count the records the filter accepts, including those without a value at the path,
// so skipped records are not visited again on the next page.
std::expected<JsonPathPage, StorageError> extract_json_path_values(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view json_path, const query::FilterSpec& filter, std::int64_t limit,
    std::uint64_t offset) {
    if (auto ok = model::validate_json_path(json_path); !ok) return std::unexpected(ok.error());
    if (limit < 1 || limit > kMaxExtractRows) {
        return std::unexpected(StorageError::invalid_value("extract limit"));
    }
    if (model::is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (model::is_blank(field_id)) return std::unexpected(StorageError::empty_value("field"));

    sqlite3* db = store.connection();
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const model::Field* field = nullptr;
    for (const auto& f : *fields) {
        // Points into the loaded list, which therefore has to stay alive and unchanged while field
        // is in use.
        if (f.id == field_id) field = &f;
    }
    if (field == nullptr) return std::unexpected(StorageError::invalid_value("field"));
    const auto kind = field->field_type.kind();
    if (kind != model::FieldType::Kind::Json && kind != model::FieldType::Kind::Enrichment) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }

    auto clock = query_clock_now(store);
    if (!clock) return std::unexpected(clock.error());
    if (auto ok = query::validate_filter_spec(filter, *fields); !ok) {
        return std::unexpected(ok.error());
    }
    auto condition = query::compile_filter(filter, *fields, clock->relative_dates());
    if (!condition) return std::unexpected(condition.error());
    auto cell = query::field_value_sql(*field);
    if (!cell) return std::unexpected(cell.error());
    // The offset is bound as a signed 64-bit integer, so a larger value is refused before the
    // cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(StorageError::invalid_value("offset"));
    }

    // The left join keeps records that have no data row. Ordering by id after position gives
    // records that share a position a fixed order, which offset paging relies on.
    const std::string sql = "SELECT r.id, " + cell->sql +
                            " AS cell_json FROM local_records r LEFT JOIN local_record_data d ON "
                            "d.record_id = r.id WHERE r.table_id = ? AND (" +
                            condition->sql + ") ORDER BY r.position ASC, r.id ASC LIMIT ? OFFSET ?";
    // The placeholders are positional, so values must be pushed in the order they appear in the
    // SQL: cell expression, table, filter, limit, offset.
    std::vector<SqlValue> values;
    push_sql_params(values, cell->params);
    values.emplace_back(std::string(table_id));
    push_sql_params(values, condition->params);
    // One extra row shows whether more follow. With a limit of 50 the query asks for 51, and a
    // 51st row sets page.more without being examined.
    values.emplace_back(limit + 1);
    values.emplace_back(static_cast<std::int64_t>(offset));
    auto st = detail::prepare_bound(db, sql, values);
    if (!st) return std::unexpected(st.error());
    std::vector<std::pair<std::string, std::optional<std::string>>> rows;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        rows.emplace_back(st->text(0), st->optional_text(1));
    }

    JsonPathPage page;
    page.more = static_cast<std::int64_t>(rows.size()) > limit;
    page.next_offset = offset + static_cast<std::uint64_t>(limit);
    std::size_t size = 0;
    const auto examined = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < examined; ++i) {
        const auto& [record_id, text] = rows[i];
        const json::Value* found = nullptr;
        // Starts out as an error so that a missing cell and unparsable text both end with found
        // still null.
        std::expected<json::Value, json::Error> document = std::unexpected(json::Error{});
        if (text) document = json::parse(*text);
        if (document) {
            if (auto at = model::json_value_at_path(*document, json_path)) found = *at;
        }
        // Only an absent path is skipped; a JSON null at the path is a found value and is
        // returned.
        if (found == nullptr) {
            ++page.skipped;
            continue;
        }
        // Copied because found points into document, which lasts only for this iteration.
        json::Value value = *found;
        const bool shortened = shorten(value);
        size += record_id.size() + json::to_compact(value).size();
        // The first value is accepted even when it exceeds the budget alone, so each page makes
        // progress. Otherwise the record that does not fit opens the next page: from offset 100,
        // stopping at i = 2 gives a next_offset of 102.
        if (size > kExtractPageBytes && !page.values.empty()) {
            page.more = true;
            page.next_offset = offset + i;
            break;
        }
        // Counted after the size check, so a shortened value left for the next page is not counted
        // on this one.
        if (shortened) ++page.cut;
        page.values.emplace_back(record_id, std::move(value));
    }
    return page;
}

// With a reference, the name is resolved against the whole field list. Without one, a sole JSON or
// enrichment field is taken, and among several a sole JSON field wins, so one JSON and two
// enrichment fields give the JSON one. Other cases fail with the candidates' labels. The returned
// pointer refers into fields, so the caller must keep that list alive.
std::expected<const model::Field*, StorageError> resolve_json_source_field(
    const std::vector<model::Field>& fields, const std::optional<std::string>& reference) {
    using Kind = model::FieldType::Kind;
    std::vector<const model::Field*> candidates;
    for (const auto& f : fields) {
        const auto kind = f.field_type.kind();
        if (kind == Kind::Json || kind == Kind::Enrichment) candidates.push_back(&f);
    }
    auto labels = [&] {
        std::vector<std::string> out;
        for (const auto* f : candidates) out.push_back(f->label);
        return out;
    };
    if (reference) {
        auto found = formula::resolve_field_name(fields, *reference);
        if (found) return *found;
        return std::unexpected(StorageError::unresolved_name(*reference, labels()));
    }
    if (candidates.size() == 1) return candidates.front();
    std::vector<const model::Field*> json_fields;
    for (const auto* f : candidates) {
        if (f->field_type.kind() == Kind::Json) json_fields.push_back(f);
    }
    if (candidates.size() > 1 && json_fields.size() == 1) return json_fields.front();
    return std::unexpected(StorageError::unresolved_name("source_field_id", labels()));
}

// Pairs each record id with its parsed cell, in record order, the form resolve_lookup_requests
// takes its samples in. Records whose cell is missing, not JSON or unparsable are left out, so the
// result can be shorter than the input.
std::vector<std::pair<std::string, json::Value>> collect_json_samples(
    const std::vector<model::RecordRow>& records, std::string_view field_id) {
    std::vector<std::pair<std::string, json::Value>> out;
    for (const auto& record : records) {
        auto cell = record.cells.find(field_id);
        if (cell == record.cells.end() || !cell->second.is_json()) continue;
        auto parsed = json::parse(cell->second.as_text());
        if (parsed) out.emplace_back(record.id, std::move(*parsed));
    }
    return out;
}

}  // namespace zevadev::storage
