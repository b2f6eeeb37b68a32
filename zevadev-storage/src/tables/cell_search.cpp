/*
 * Finds the cells of a table view that contain a typed text and returns them in pages with total
 * counts. prepare_cell_search checks the input and builds a plan with a LIKE pattern and, where
 * possible, an FTS expression; the counts and the page are then read with that plan. The index
 * narrows the candidates and hit_test decides on them, while a scan over the stored cells takes
 * over when the index can't serve. SQL is assembled from pieces with plain ? marks, so values must
 * be bound in the order of the text.
 */
#include "zevadev/storage/tables/cell_search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "filtered_reads.hpp"
#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// The search's cell test on a text expression: the pattern, and never a large JSON value.
std::string hit_test(const std::string& text) {
    // The expression is pasted in four times, but there is one ? to bind, for the pattern. LOWER
    // pairs with the lowercased pattern from build_cell_like_pattern. The length is taken on the
    // BLOB, so 512 counts bytes, not characters: a 600-byte cell that starts with [ and parses as
    // JSON is left out, while one that does not parse is still searched.
    return "LOWER(" + text + ") LIKE ? ESCAPE '\\' AND NOT (length(CAST(" + text +
           " AS BLOB)) > 512 AND substr(" + text + ", 1, 1) IN ('{', '[') AND json_valid(" + text +
           "))";
}

const std::string kIndexCellText = "CAST(json_extract(d.fields, s.path) AS TEXT)";
const std::string kScanCellText = "CAST(j.value AS TEXT)";

std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

// The index candidates: FTS rows of the asked fields' slots whose stored cell passes the test,
// with the record data joined as `d` (the same row a filter's cell join would bring in).
std::string index_candidates(std::size_t field_count, bool with_filter_record) {
    // The FTS rowid packs two numbers: the rowid of the record data times 1024, plus the field's
    // slot. Rowid 5123 is thus record data row 5, slot 3. The parameters of this piece are the
    // table id, then one for each field.
    std::string sql =
        " FROM local_search_cells_fts"
        " JOIN local_search_field_slots s ON s.table_id = ? AND s.field_id IN (" +
        placeholders(field_count) +
        ") AND s.slot = local_search_cells_fts.rowid % 1024"
        " JOIN local_record_data d ON d.rowid = local_search_cells_fts.rowid / 1024";
    if (with_filter_record) sql += " JOIN local_records r ON r.id = d.record_id";
    return sql;
}

// Binds plain ? marks from left to right. SQLite numbers them as they occur in the text, so the
// calls must follow the order of the SQL pieces; two swapped texts would bind without an error and
// give wrong results. It keeps a reference, so the statement has to outlive it.
class Binder {
public:
    explicit Binder(Statement& st) : st_(st) {}
    Result<void> text(std::string_view value) {
        if (auto ok = st_.bind_text(next_++, value); !ok) return ok;
        return {};
    }
    Result<void> texts(const std::vector<std::string>& values) {
        for (const auto& v : values)
            if (auto ok = text(v); !ok) return ok;
        return {};
    }
    Result<void> int64(std::int64_t value) { return st_.bind_int64(next_++, value); }
    Result<void> params(const std::vector<query::SqlParam>& values) {
        auto next = bind_query_params(st_.get(), next_, values);
        if (!next) return std::unexpected(next.error());
        next_ = *next;
        return {};
    }

private:
    Statement& st_;
    int next_ = 1;
};

// Rows written in bulk wait in the backlog without index entries; while any wait, only the
// scan sees every cell.
Result<bool> backlog_pending(sqlite3* db) {
    // The check covers the whole backlog and not one table, so rows waiting for another table also
    // send this search to the scan.
    auto n = detail::query_int64(db, "SELECT EXISTS (SELECT 1 FROM local_search_backlog)");
    if (!n) return std::unexpected(n.error());
    return *n != 0;
}

// Positions run from 0 without gaps, so a row's position is its place in a plain view.
Result<bool> positions_dense(sqlite3* db, std::string_view table_id) {
    // Records at 0, 1 and 2 give 3 = 2 + 1; without the middle one it is 2 against 3, so not
    // dense. An empty table gives 0 = -1 + 1 and counts as dense. Without a stats row the
    // comparison is null, which is read as not dense. The test relies on positions being distinct
    // and not negative.
    auto st = Statement::prepare(
        db,
        "SELECT (SELECT record_count FROM local_table_stats WHERE table_id = ?1) = "
        "coalesce((SELECT max(position) FROM local_records WHERE table_id = ?1), -1) + 1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row && !st->is_null(0) && st->int64(0) != 0;
}

Result<std::vector<CellSearchHit>> read_cell_search_hits(Statement& st) {
    std::vector<CellSearchHit> hits;
    for (;;) {
        auto row = st.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return hits;
        // The queries select position, record and field in this order, while the hit takes record,
        // field and position.
        hits.push_back({st.text(1), st.text(2), st.int64(0)});
    }
}

// Hits in view order, then in the order the fields were asked for, with the counts.
CellSearchPage finish_page(std::vector<CellSearchHit> hits,
                           const std::vector<std::string>& field_ids,
                           const CellSearchCounts& counts, std::int64_t limit) {
    auto place = [&](const std::string& field_id) {
        return std::find(field_ids.begin(), field_ids.end(), field_id) - field_ids.begin();
    };
    std::stable_sort(hits.begin(), hits.end(), [&](const auto& a, const auto& b) {
        if (a.query_position != b.query_position) return a.query_position < b.query_position;
        return place(a.field_id) < place(b.field_id);
    });
    CellSearchPage page;
    page.hits = std::move(hits);
    page.cell_hits = counts.cell_hits;
    page.record_matches = counts.record_matches;
    // Compares the count for the whole search with the limit, not what this page holds, so the
    // flag doesn't depend on the cursor.
    page.exceeds_limit = counts.cell_hits > static_cast<std::uint64_t>(limit);
    page.counts_capped = counts.counts_capped;
    return page;
}

// The index form over a sorted or filtered view. Joining the index candidates to the window of
// ranked rows in one statement matches every candidate against every row (the window's result
// has no index); so the candidates are gathered first, keyed by record, and the ranked rows
// are then read in view order after the cursor until the page is full.
Result<std::vector<CellSearchHit>> windowed_index_hits(sqlite3* db, std::string_view table_id,
                                                       const query::CompiledViewQuery& compiled,
                                                       const std::vector<std::string>& field_ids,
                                                       const CellSearchPlan& plan,
                                                       std::optional<std::int64_t> cursor,
                                                       std::int64_t limit) {
    std::unordered_map<std::string, std::vector<std::string>> candidates;
    {
        // The view's filter is not applied to the candidates. One that lies outside the view drops
        // out later, because no ranked row carries its record id.
        auto st = Statement::prepare(
            db, "SELECT d.record_id, s.field_id" + index_candidates(field_ids.size(), false) +
                    " WHERE local_search_cells_fts MATCH ? AND " + hit_test(kIndexCellText));
        if (!st) return std::unexpected(st.error());
        Binder bind(*st);
        Result<void> ok;
        if (!(ok = bind.text(table_id)) || !(ok = bind.texts(field_ids)) ||
            !(ok = bind.text(*plan.match_expression)) || !(ok = bind.text(plan.like_pattern)))
            return std::unexpected(ok.error());
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            candidates[st->text(0)].push_back(st->text(1));
        }
    }
    std::vector<CellSearchHit> hits;
    if (candidates.empty()) return hits;
    // Ranks are counted over the filtered rows, less 1, so the first row of the view is 0. The
    // cursor test sits outside the subquery, after the numbering, so a rank means the same on
    // every page. ORDER BY stands ahead of WHERE in the text, so its parameters are bound first.
    std::string sql = "SELECT qp, rid FROM (SELECT ROW_NUMBER() OVER (ORDER BY " +
                      compiled.order_by + ") - 1 AS qp, r.id AS rid FROM local_records r " +
                      compiled.join + " WHERE r.table_id = ? AND (" + compiled.filter.sql + "))";
    if (cursor) sql += " WHERE qp > ?";
    sql += " ORDER BY qp";
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    Binder bind(*st);
    Result<void> ok;
    if (!(ok = bind.params(compiled.order_params)) || !(ok = bind.text(table_id)) ||
        !(ok = bind.params(compiled.filter.params)))
        return std::unexpected(ok.error());
    if (cursor && !(ok = bind.int64(*cursor))) return std::unexpected(ok.error());
    while (static_cast<std::int64_t>(hits.size()) < limit) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto found = candidates.find(st->text(1));
        if (found == candidates.end()) continue;
        // Sorting the ids makes a cut at the limit independent of the order in which the index
        // returned them. finish_page later puts the kept hits in the order asked for.
        std::sort(found->second.begin(), found->second.end());
        for (const auto& field_id : found->second) {
            if (static_cast<std::int64_t>(hits.size()) >= limit) break;
            hits.push_back({found->first, field_id, st->int64(0)});
        }
    }
    return hits;
}

}  // namespace

std::expected<bool, StorageError> merge_search_index_step(const StoreHandle& store) {
    sqlite3* db = store.connection();
    // The insert is itself one change, so a difference of 1 means the merge found nothing to do.
    // From 2 upward it did some work and another step may find more. The rank value bounds the
    // work of one step.
    const auto before = sqlite3_total_changes64(db);
    if (auto ok = detail::exec(db,
                               "INSERT INTO local_search_cells_fts (local_search_cells_fts, rank) "
                               "VALUES ('merge', 200)");
        !ok) {
        return std::unexpected(ok.error());
    }
    return sqlite3_total_changes64(db) - before >= 2;
}

// Each term becomes a quoted FTS string, so a * or a word such as OR inside it is not read as
// syntax. An inner quote is doubled: a"b becomes "a""b".
std::string join_vocab_terms(const std::vector<std::string>& terms) {
    std::string out;
    for (const auto& term : terms) {
        if (!out.empty()) out += " OR ";
        out += '"';
        for (char c : term) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

// Three or more characters give their trigrams joined with AND; one or two ASCII characters give
// the vocabulary terms that start with them, joined with OR. Unusable leaves match_expression
// unset in the plan, which leads to the scan. The text must not be empty, because its last byte is
// read; prepare_cell_search returns earlier for blank text.
std::expected<FtsMatch, StorageError> build_fts_match_expression(sqlite3* db,
                                                                 std::string_view text) {
    if (text.find('\0') != std::string_view::npos || text.find('\x1f') != std::string_view::npos)
        return FtsMatch{FtsMatch::Kind::Unusable, {}};
    // Characters as typed: the tokenizer folds the case of the query as it did the cells'.
    std::vector<std::string_view> chars;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        model::next_code_point(text, pos);
        chars.push_back(text.substr(start, pos - start));
    }
    if (chars.size() >= 3) {
        // The set drops repeats: banana has ban, ana, nan, ana and gives "ana" AND "ban" AND
        // "nan". Passing this is necessary but not enough, as abcxbcd holds both trigrams of abcd
        // without containing it; the LIKE in hit_test rejects such cells.
        std::set<std::string> trigrams;
        for (std::size_t i = 0; i + 3 <= chars.size(); ++i)
            trigrams.insert(std::string(chars[i]) + std::string(chars[i + 1]) +
                            std::string(chars[i + 2]));
        std::string out;
        for (const auto& t : trigrams) {
            if (!out.empty()) out += " AND ";
            out += join_vocab_terms({t});
        }
        return FtsMatch{FtsMatch::Kind::Expression, std::move(out)};
    }
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7f) return FtsMatch{FtsMatch::Kind::Unusable, {}};
    // The upper bound is made by adding 1 to the last byte, which must stay within ASCII, so 0x7f
    // is turned away too.
    if (static_cast<unsigned char>(text.back()) > 0x7e)
        return FtsMatch{FtsMatch::Kind::Unusable, {}};
    // The vocabulary holds folded trigrams, so the range is looked up folded.
    std::string low = model::ascii_lower(text);
    // For AB the range runs from ab up to but not including ac, which takes in abc and abz.
    std::string high = low;
    high.back() = static_cast<char>(high.back() + 1);
    auto st = Statement::prepare(
        db, "SELECT term FROM local_search_cells_vocab WHERE term >= ?1 AND term < ?2 LIMIT ?3");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    // One term more than allowed is requested, so a list that overflows the cap can be told from
    // one that just fits.
    if (!(ok = st->bind_text(1, low)) || !(ok = st->bind_text(2, high)) ||
        !(ok = st->bind_int64(3, kMaxVocabTerms + 1))) {
        return std::unexpected(ok.error());
    }
    std::vector<std::string> terms;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        terms.push_back(st->text(0));
    }
    if (terms.empty()) return FtsMatch{FtsMatch::Kind::NoMatch, {}};
    if (static_cast<std::int64_t>(terms.size()) > kMaxVocabTerms)
        return FtsMatch{FtsMatch::Kind::Unusable, {}};
    return FtsMatch{FtsMatch::Kind::Expression, join_vocab_terms(terms)};
}

std::string build_cell_like_pattern(std::string_view text) {
    // The text 50%_A becomes %50\%\_a%: the outer signs are wildcards, and the escaped ones are
    // literal under the ESCAPE clause of hit_test.
    std::string out = "%";
    for (char c : model::ascii_lower(text)) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

std::expected<std::optional<CellSearchPlan>, StorageError> prepare_cell_search(
    const StoreHandle& store, std::string_view table_id, const std::vector<std::string>& field_ids,
    std::string_view text, std::int64_t limit) {
    if (model::is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    const std::string_view trimmed = model::trim_white_space(text);
    // An empty plan is no error: search_cells answers it with an empty page. This comes before the
    // limit checks, so blank text with a bad limit also ends here.
    if (field_ids.empty() || trimmed.empty()) return std::optional<CellSearchPlan>{};
    if (field_ids.size() > kMaxSearchFields)
        return std::unexpected(StorageError::invalid_value("search fields"));
    if (model::count_code_points(trimmed) > kMaxSearchQueryChars)
        return std::unexpected(StorageError::invalid_value("search query"));
    if (limit < 1 || limit > kMaxSearchLimit)
        return std::unexpected(StorageError::invalid_value("search limit"));
    sqlite3* db = store.connection();
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    for (const auto& id : field_ids) {
        if (std::none_of(fields->begin(), fields->end(),
                         [&](const model::Field& f) { return f.id == id; })) {
            return std::unexpected(StorageError::invalid_value("search field"));
        }
    }
    auto match = build_fts_match_expression(db, trimmed);
    if (!match) return std::unexpected(match.error());
    if (match->kind == FtsMatch::Kind::NoMatch) return std::optional<CellSearchPlan>{};
    CellSearchPlan plan;
    plan.fields = std::move(*fields);
    plan.like_pattern = build_cell_like_pattern(trimmed);
    if (match->kind == FtsMatch::Kind::Expression) plan.match_expression = std::move(match->text);
    plan.limit = limit;
    return std::optional<CellSearchPlan>{std::move(plan)};
}

std::expected<CellSearchCounts, StorageError> count_cell_search_hits(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<std::string>& field_ids, const CellSearchPlan& plan) {
    sqlite3* db = store.connection();
    auto clock = table_query_clock(store);
    if (!clock) return std::unexpected(clock.error());
    auto clause = query::compile_filter_clause(filter, plan.fields, *clock);
    if (!clause) return std::unexpected(clause.error());
    auto pending = backlog_pending(db);
    if (!pending) return std::unexpected(pending.error());
    const bool index_form = plan.match_expression && !*pending;

    // The LIMIT inside the subquery stops one row beyond the cap. Were the cap 100, fetching 101
    // rows would report 100 hits and set counts_capped, while exactly 100 would count as complete.
    // Distinct records are counted among the fetched rows, so their number is a lower bound once
    // the cap is passed.
    std::string sql = "SELECT count(*), count(DISTINCT rid) FROM (SELECT r.id AS rid";
    if (index_form) {
        sql += index_candidates(field_ids.size(), true) + " WHERE r.table_id = ? AND (" +
               clause->filter.sql + ") AND local_search_cells_fts MATCH ? AND " +
               hit_test(kIndexCellText);
    } else {
        sql +=
            " FROM local_records r JOIN local_record_data d ON d.record_id = r.id,"
            " json_each(d.fields) j WHERE r.table_id = ? AND (" +
            clause->filter.sql + ") AND j.key IN (" + placeholders(field_ids.size()) + ") AND " +
            hit_test(kScanCellText);
    }
    sql += " LIMIT ?)";
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    Binder bind(*st);
    Result<void> ok;
    // The index form names the table twice, for the slots and for the records, and has the field
    // ids ahead of the filter; the scan has the filter first. Pattern and limit close both.
    if (index_form) {
        if (!(ok = bind.text(table_id)) || !(ok = bind.texts(field_ids)) ||
            !(ok = bind.text(table_id)) || !(ok = bind.params(clause->filter.params)) ||
            !(ok = bind.text(*plan.match_expression)))
            return std::unexpected(ok.error());
    } else if (!(ok = bind.text(table_id)) || !(ok = bind.params(clause->filter.params)) ||
               !(ok = bind.texts(field_ids))) {
        return std::unexpected(ok.error());
    }
    if (!(ok = bind.text(plan.like_pattern)) ||
        !(ok = bind.int64(static_cast<std::int64_t>(kCellSearchCountCap) + 1)))
        return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    CellSearchCounts counts;
    if (*row) {
        const auto cells = static_cast<std::uint64_t>(st->int64(0));
        const auto records = static_cast<std::uint64_t>(st->int64(1));
        counts.cell_hits = std::min(cells, kCellSearchCountCap);
        counts.record_matches = std::min(records, kCellSearchCountCap);
        counts.counts_capped = cells > kCellSearchCountCap;
    }
    return counts;
}

std::expected<CellSearchPage, StorageError> search_cells(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sorts, const std::vector<std::string>& field_ids,
    std::string_view text, std::int64_t limit, std::optional<std::int64_t> cursor) {
    // The cursor is a view position counted from 0, and hits are taken from the positions after
    // it; without one the page starts at the top.
    if (cursor && *cursor < 0) return std::unexpected(StorageError::invalid_value("search cursor"));
    auto plan = prepare_cell_search(store, table_id, field_ids, text, limit);
    if (!plan) return std::unexpected(plan.error());
    if (!*plan) return CellSearchPage{};
    auto counts = count_cell_search_hits(store, table_id, filter, field_ids, **plan);
    if (!counts) return std::unexpected(counts.error());

    sqlite3* db = store.connection();
    auto clock = table_query_clock(store);
    if (!clock) return std::unexpected(clock.error());
    auto compiled = query::compile_view_query(filter, sorts, (*plan)->fields, *clock);
    if (!compiled) return std::unexpected(compiled.error());
    bool by_position = false;
    // With no join and dense positions, r.position can stand in for ROW_NUMBER, and no ranking is
    // needed.
    if (compiled->join.empty()) {
        auto dense = positions_dense(db, table_id);
        if (!dense) return std::unexpected(dense.error());
        by_position = *dense;
    }
    auto pending = backlog_pending(db);
    if (!pending) return std::unexpected(pending.error());
    // Three cases scan: there is no match expression, rows wait in the backlog, or a view read by
    // position has more hits than the count cap. In the last case hits are so many that walking
    // the rows in order can fill a page early. This is why the counts are read before the page.
    const bool scan =
        !(*plan)->match_expression || *pending || (by_position && counts->counts_capped);

    if (!scan && !by_position) {
        auto hits = windowed_index_hits(db, table_id, *compiled, field_ids, **plan, cursor, limit);
        if (!hits) return std::unexpected(hits.error());
        return finish_page(std::move(*hits), field_ids, *counts, limit);
    }

    const std::string position =
        by_position ? "r.position" : "ROW_NUMBER() OVER (ORDER BY " + compiled->order_by + ") - 1";
    std::string sql = "WITH ranked AS (SELECT " + position + " AS qp, r.id AS rid";
    // The scan joins the record data itself in place of compiled->join, and carries d.fields out
    // of ranked so that json_each can open it into one row per stored cell.
    if (scan) {
        sql +=
            ", d.fields AS fields FROM local_records r JOIN local_record_data d"
            " ON d.record_id = r.id";
    } else {
        // This branch is reached only with by_position set, as the other index case has returned
        // above, so compiled->join is empty here.
        sql += " FROM local_records r " + compiled->join;
    }
    sql += " WHERE r.table_id = ? AND (" + compiled->filter.sql + "))";
    if (scan) {
        sql += " SELECT k.qp, k.rid, j.key FROM ranked k, json_each(k.fields) j WHERE j.key IN (" +
               placeholders(field_ids.size()) + ") AND " + hit_test(kScanCellText);
    } else {
        // The closing WHERE 1 gives the cursor clause below something to add its AND to.
        sql += ", candidates AS (SELECT d.record_id AS rid, s.field_id AS fid" +
               index_candidates(field_ids.size(), false) +
               " WHERE local_search_cells_fts MATCH ? AND " + hit_test(kIndexCellText) +
               ") SELECT k.qp, k.rid, c.fid FROM candidates c JOIN ranked k ON k.rid = c.rid"
               " WHERE 1";
    }
    if (cursor) sql += " AND k.qp > ?";
    sql += scan ? " ORDER BY k.qp LIMIT ?" : " ORDER BY k.qp, c.fid LIMIT ?";

    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    Binder bind(*st);
    Result<void> ok;
    // Order parameters exist in the text only with ROW_NUMBER, so they are skipped for r.position.
    // In the index form with two fields, a cursor and no filter parameters, the numbers are: 1
    // table, 2 slot table, 3 and 4 fields, 5 match, 6 pattern, 7 cursor, 8 limit.
    if (!by_position && !(ok = bind.params(compiled->order_params)))
        return std::unexpected(ok.error());
    if (!(ok = bind.text(table_id)) || !(ok = bind.params(compiled->filter.params)))
        return std::unexpected(ok.error());
    if (!scan && !(ok = bind.text(table_id))) return std::unexpected(ok.error());
    if (!(ok = bind.texts(field_ids))) return std::unexpected(ok.error());
    if (!scan && !(ok = bind.text(*(*plan)->match_expression))) return std::unexpected(ok.error());
    if (!(ok = bind.text((*plan)->like_pattern))) return std::unexpected(ok.error());
    if (cursor && !(ok = bind.int64(*cursor))) return std::unexpected(ok.error());
    if (!(ok = bind.int64(limit))) return std::unexpected(ok.error());
    auto hits = read_cell_search_hits(*st);
    if (!hits) return std::unexpected(hits.error());
    return finish_page(std::move(*hits), field_ids, *counts, limit);
}

}  // namespace zevadev::storage
