#pragma once

// Cell search: the cells of chosen fields of one table whose text contains a search text, in
// the order of the table's current view, one page at a time, with the matching cells and
// records counted up to a cap.
//
// The trigram index (`local_search_cells_fts`) is only a prefilter: every candidate is checked
// again against its stored value with LIKE. When the index cannot help (a text it cannot
// express, too many hits on a plain view, or rows still queued for indexing after a bulk
// write) the records are scanned instead, so the answer never depends on the index being
// complete. Nothing here writes, except the merge step that keeps the index compact.
//
// The cell text is compared ASCII-case-insensitively: the stored text is lowered with SQLite's
// ASCII-only LOWER, so the pattern is lowered the same way, and the trigrams go to the index
// as typed (its tokenizer folds case itself). A non-ASCII letter thus matches itself only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sort.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxSearchFields = 120;
inline constexpr std::size_t kMaxSearchQueryChars = 256;
inline constexpr std::int64_t kMaxSearchLimit = 100;
// The counts stop here; one more cell is read to tell that they were cut.
inline constexpr std::uint64_t kCellSearchCountCap = 10000;
// A one- or two-character text that begins more trigrams than this is scanned for.
inline constexpr std::int64_t kMaxVocabTerms = 512;

struct FtsMatch {
    enum class Kind : std::uint8_t { Expression, Unusable, NoMatch };
    Kind kind = Kind::Unusable;
    std::string text;  // Expression only
    friend bool operator==(const FtsMatch&, const FtsMatch&) = default;
};

struct CellSearchPlan {
    std::vector<model::Field> fields;  // the table's fields
    std::string like_pattern;
    std::optional<std::string> match_expression;  // none: scan the records
    std::int64_t limit = 0;
};

struct CellSearchCounts {
    std::uint64_t cell_hits = 0;
    std::uint64_t record_matches = 0;
    bool counts_capped = false;
    friend bool operator==(const CellSearchCounts&, const CellSearchCounts&) = default;
};

struct CellSearchHit {
    std::string record_id;
    std::string field_id;
    std::int64_t query_position = 0;  // 0-based row index in the view's order
    friend bool operator==(const CellSearchHit&, const CellSearchHit&) = default;
};

struct CellSearchPage {
    std::vector<CellSearchHit> hits;
    std::uint64_t record_matches = 0;
    std::uint64_t cell_hits = 0;
    bool exceeds_limit = false;
    bool counts_capped = false;
};

// One bounded step of segment merging; true when it did work. StorageFailed on a driver error.
std::expected<bool, model::StorageError> merge_search_index_step(const StoreHandle& store);

// The index query for a trimmed search text: the AND of its distinct trigrams (three or more
// characters), or the OR of the indexed trigrams it begins (one or two ASCII characters,
// looked up in the vocabulary on `db`).
std::expected<FtsMatch, model::StorageError> build_fts_match_expression(sqlite3* db,
                                                                        std::string_view text);

// "%text%" with the text ASCII-lowered and "%", "_" and backslash escaped by a backslash.
std::string build_cell_like_pattern(std::string_view text);

// The terms quoted for the index query (quotes inside doubled) and joined with " OR ".
std::string join_vocab_terms(const std::vector<std::string>& terms);

// Checks the request and builds the plan; nothing when there is no search to run (no fields,
// blank text, or a text no indexed cell can hold). EmptyValue "table"; InvalidValue "search
// fields", "search query", "search limit", "search field".
std::expected<std::optional<CellSearchPlan>, model::StorageError> prepare_cell_search(
    const StoreHandle& store, std::string_view table_id, const std::vector<std::string>& field_ids,
    std::string_view text, std::int64_t limit);

// The matching cells and distinct records among the rows the filter keeps, each capped.
std::expected<CellSearchCounts, model::StorageError> count_cell_search_hits(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<std::string>& field_ids, const CellSearchPlan& plan);

// One page of hits in view order (then in the order of `field_ids`), after the row at
// `cursor` when given, with the counts of the whole view. InvalidValue "search cursor" for a
// negative cursor, then the checks of prepare_cell_search.
std::expected<CellSearchPage, model::StorageError> search_cells(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sorts, const std::vector<std::string>& field_ids,
    std::string_view text, std::int64_t limit, std::optional<std::int64_t> cursor);

}  // namespace zevadev::storage
