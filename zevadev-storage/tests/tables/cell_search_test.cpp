/*
 * Checks cell search from the query text to the pages of hits. The text tests look at the trigram
 * expression and LIKE pattern built from what a user types. The fixture tests add rows to an
 * encrypted store, search them and turn record ids back into row numbers, so expected hits can be
 * written by hand. They cover refused requests, matching, paging, sorting and filtering. The
 * import test runs the same searches before and after the index backlog is drained, because both
 * states must give the same answers.
 */
#include "zevadev/storage/tables/cell_search.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/search_index.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::StorageErrorKind;

// A hit reduced to what the tests state by hand. The stream operator lets a failed comparison
// print rows and fields instead of raw bytes.
struct Hit {
    int row;  // index into the fixture's rows
    std::string field;
    friend bool operator==(const Hit&, const Hit&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Hit& h) {
        return os << "{" << h.row << ", " << h.field << "}";
    }
};

// Two text columns A and B and a JSON column.
class CellSearch : public ::testing::Test {
public:
    void SetUp() override {
        table = testing::make_table(s.store(), "T",
                                    {Field{"field_a", "a", "A", FieldType::text()},
                                     Field{"field_b", "b", "B", FieldType::text()},
                                     Field{"field_j", "j", "J", FieldType::json()}});
    }
    void add(std::vector<std::pair<std::string, CellValue>> cells) {
        auto id = add_row(s.store(), table.id, cells);
        ASSERT_TRUE(id) << id.error();
        // Ids are kept in the order of adding, so row n in an expected hit is the n-th call of
        // add, counted from 0.
        ids.push_back(*id);
    }
    std::vector<Hit> hits_of(const CellSearchPage& page) {
        std::vector<Hit> out;
        for (const auto& h : page.hits) {
            // An id that is not in the list gives ids.size(), a row number no test expects, so a
            // foreign record shows up as a mismatch.
            const auto at = std::find(ids.begin(), ids.end(), h.record_id) - ids.begin();
            out.push_back({static_cast<int>(at), h.field_id});
        }
        return out;
    }
    std::expected<CellSearchPage, model::StorageError> search(
        std::string_view text, std::vector<std::string> fields = {"field_a", "field_b", "field_j"},
        std::int64_t limit = 100, std::optional<std::int64_t> cursor = std::nullopt,
        const query::FilterSpec& filter = {}, const std::vector<query::SortKey>& sorts = {}) {
        // The defaults ask for all three fields with 100 hits, the largest limit accepted, and no
        // cursor, filter or sort. Each test names only what it varies.
        return search_cells(s.store(), table.id, filter, sorts, fields, text, limit, cursor);
    }
    testing::EncryptedStore s;
    TableDefinition table;
    std::vector<std::string> ids;
};

TEST(CellSearchText, MatchExpressionAndPattern) {
    testing::EncryptedStore s;  // an empty index: short texts find no trigram
    // Texts of three or more characters become trigrams, each listed once, sorted by bytes and
    // joined with AND. "ababab" holds aba, bab, aba, bab and leaves two. In "Émile" the trigram
    // with É comes last, because its first UTF-8 byte is above all ASCII letters. Shorter texts
    // have no trigram and depend on the index's vocabulary.
    struct Case {
        const char* name;
        std::string text;
        FtsMatch expected;
    } cases[] = {
        {"one trigram", "abc", {FtsMatch::Kind::Expression, "\"abc\""}},
        {"repeated trigram once", "ababab", {FtsMatch::Kind::Expression, "\"aba\" AND \"bab\""}},
        {"byte order, not text order", "xyab", {FtsMatch::Kind::Expression, "\"xya\" AND \"yab\""}},
        {"sorted by bytes", "cab", {FtsMatch::Kind::Expression, "\"cab\""}},
        {"quote doubled", "a\"b", {FtsMatch::Kind::Expression, "\"a\"\"b\""}},
        // As typed: the tokenizer folds; Unicode lowering would miss what it folded differently.
        {"non-ASCII as typed",
         "Émile",
         {FtsMatch::Kind::Expression, "\"ile\" AND \"mil\" AND \"Émi\""}},
        {"unit separator",
         "ab\x1f"
         "c",
         {FtsMatch::Kind::Unusable, {}}},
        {"short non-ASCII", "é", {FtsMatch::Kind::Unusable, {}}},
        {"short last byte above ~", "a\x7f", {FtsMatch::Kind::Unusable, {}}},
        {"short without terms", "q", {FtsMatch::Kind::NoMatch, {}}},
    };
    for (const auto& c : cases) {
        auto match = build_fts_match_expression(s.db(), c.text);
        ASSERT_TRUE(match) << c.name << ": " << match.error();
        // NoMatch and Unusable are different answers. NoMatch settles that nothing can be found,
        // while Unusable only says that the index cannot tell and the cells must be scanned.
        EXPECT_EQ(*match, c.expected) << c.name << ": " << match->text;
    }
    // Only ASCII letters are lowered, so the A changes and the É stays as typed.
    EXPECT_EQ(build_cell_like_pattern("AbÉ"), "%abÉ%");
    // Percent, underscore and backslash each get a backslash in front, so LIKE takes them
    // literally. Only the outer percent signs stay wildcards.
    EXPECT_EQ(build_cell_like_pattern("5%_\\"), "%5\\%\\_\\\\%");
    // Vocabulary terms are alternatives, so they are joined with OR, unlike the trigrams of one
    // text, which must all occur.
    EXPECT_EQ(join_vocab_terms({"ab\x1f", "a\"b"}), "\"ab\x1f\" OR \"a\"\"b\"");
}

TEST_F(CellSearch, RefusesBadRequestsInOrder) {
    std::vector<std::string> many(121, "field_a");
    // The first case also has no fields and no text, which would give an empty page for a real
    // table. Its error shows that the table is checked before that shortcut. Each other case
    // breaks a single rule.
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::string> fields;
        std::string text;
        std::int64_t limit;
        std::optional<std::int64_t> cursor;
        StorageErrorKind kind;
        const char* label;
    } cases[] = {
        {"blank table", "  ", {}, "", 10, {}, StorageErrorKind::EmptyValue, "table"},
        {"too many fields",
         table.id,
         many,
         "x",
         10,
         {},
         StorageErrorKind::InvalidValue,
         "search fields"},
        {"long text",
         table.id,
         {"field_a"},
         std::string(257, 'x'),
         10,
         {},
         StorageErrorKind::InvalidValue,
         "search query"},
        {"limit 0",
         table.id,
         {"field_a"},
         "x",
         0,
         {},
         StorageErrorKind::InvalidValue,
         "search limit"},
        {"limit 101",
         table.id,
         {"field_a"},
         "x",
         101,
         {},
         StorageErrorKind::InvalidValue,
         "search limit"},
        {"unknown field",
         table.id,
         {"field_zz"},
         "x",
         10,
         {},
         StorageErrorKind::InvalidValue,
         "search field"},
        {"negative cursor",
         table.id,
         {"field_a"},
         "x",
         10,
         -1,
         StorageErrorKind::InvalidValue,
         "search cursor"},
    };
    for (const auto& c : cases) {
        auto page = search_cells(s.store(), c.table, {}, {}, c.fields, c.text, c.limit, c.cursor);
        ASSERT_FALSE(page) << c.name;
        EXPECT_EQ(page.error().kind(), c.kind) << c.name;
        // InvalidValue is shared by most cases, so the label is what tells which check refused the
        // request.
        EXPECT_EQ(page.error().label(), c.label) << c.name;
    }
    // Nothing to search is an empty page, not an error; 256 characters are allowed.
    for (auto page : {search("   "), search("x", {}), search(std::string(256, 'x'))}) {
        // The three searches are a blank text, an empty field list and a text of the greatest
        // length. The last finds nothing simply because the table has no rows yet.
        ASSERT_TRUE(page) << page.error();
        EXPECT_TRUE(page->hits.empty());
        EXPECT_EQ(page->cell_hits, 0u);
        EXPECT_FALSE(page->exceeds_limit);
    }
}

TEST_F(CellSearch, MatchesCellTextsAsStored) {
    // 10 characters, 590 spaces and 2 more make 602. The array is valid JSON and holds the word,
    // so only its size can keep it out of the results.
    const std::string big_array = "[\"needle\"," + std::string(590, ' ') + "1]";
    add({{"field_a", CellValue::text("ADA Lovelace")}, {"field_b", CellValue::text("ada")}});
    add({{"field_a", CellValue::text("Émile Zola")}});
    // The second cell is a decoy: if the percent sign in "0%" worked as a wildcard, "100x pure"
    // would match as well.
    add({{"field_a", CellValue::text("100% pure_x")}, {"field_b", CellValue::text("100x pure")}});
    add({{"field_j", CellValue::json(big_array)}, {"field_b", CellValue::text("say \"hi\" now")}});
    add({{"field_j", CellValue::json("[\"needle\"]")}, {"field_a", CellValue::text("needle")}});
    // Hits follow the order of the fields in the request, not the table's. Matching ignores case
    // for ASCII only: "z" finds "Zola", but "émile" does not find "Émile".
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> fields;
        std::vector<Hit> expected;
    } cases[] = {
        {"ASCII case folds", "ada", {"field_a", "field_b"}, {{0, "field_a"}, {0, "field_b"}}},
        {"asked order within a row",
         "ada",
         {"field_b", "field_a"},
         {{0, "field_b"}, {0, "field_a"}}},
        {"only asked fields", "ada", {"field_b"}, {{0, "field_b"}}},
        {"non-ASCII capital as typed", "Émile", {"field_a"}, {{1, "field_a"}}},
        {"non-ASCII capital not by its lower form", "émile", {"field_a"}, {}},
        {"percent literal", "0%", {"field_a", "field_b"}, {{2, "field_a"}}},
        {"underscore literal", "e_x", {"field_a", "field_b"}, {{2, "field_a"}}},
        {"quote", "\"hi\"", {"field_b"}, {{3, "field_b"}}},
        {"large JSON never, short JSON and text do",
         "needle",
         {"field_a", "field_j"},
         {{4, "field_a"}, {4, "field_j"}}},
        {"one character over the vocabulary", "z", {"field_a"}, {{1, "field_a"}}},
        {"one non-ASCII character scans", "É", {"field_a"}, {{1, "field_a"}}},
        {"one character nowhere", "q", {"field_a", "field_b"}, {}},
    };
    for (const auto& c : cases) {
        auto page = search(c.text, c.fields);
        ASSERT_TRUE(page) << c.name << ": " << page.error();
        EXPECT_EQ(hits_of(*page), c.expected) << c.name;
        // These results fit on one page, so the total must equal the number of hits returned.
        EXPECT_EQ(page->cell_hits, c.expected.size()) << c.name;
    }
}

TEST_F(CellSearch, PagesInViewOrderWithCountsOfTheWholeView) {
    // Column A contains "row" in all five rows and column B in the first four, where the last has
    // "x". That makes 9 matching cells in 5 rows.
    for (const char* name : {"m1", "a2", "z3", "b4", "nomatch"})
        add({{"field_a", CellValue::text(std::string("row ") + name)},
             {"field_b", CellValue::text(name[0] == 'n' ? "x" : "row")}});
    const std::vector<std::string> both{"field_a", "field_b"};

    // Plain view: row positions; a page after the cursor repeats none of the cursor's row.
    auto first = search("row", both, 3);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(hits_of(*first), (std::vector<Hit>{{0, "field_a"}, {0, "field_b"}, {1, "field_a"}}));
    EXPECT_EQ(first->cell_hits, 9u);
    EXPECT_EQ(first->record_matches, 5u);
    EXPECT_TRUE(first->exceeds_limit);
    // The cursor is a row position and not a number of hits. The last hit lies in row 1, so the
    // next page starts with row 2 and has no field of row 1.
    auto next = search("row", both, 3, first->hits.back().query_position);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(hits_of(*next), (std::vector<Hit>{{2, "field_a"}, {2, "field_b"}, {3, "field_a"}}));
    EXPECT_EQ(next->hits[0].query_position, 2);
    // The total describes the whole view, so it stays 9 after a cursor and does not shrink to what
    // is left.
    EXPECT_EQ(next->cell_hits, 9u);

    // Sorted by A descending: "row z3", "row nomatch", "row m1", "row b4", "row a2".
    std::vector<query::SortKey> sorts{{"field_a", std::nullopt, query::SortDirection::Descending}};
    auto sorted = search("row", both, 4, std::nullopt, {}, sorts);
    ASSERT_TRUE(sorted) << sorted.error();
    EXPECT_EQ(hits_of(*sorted),
              (std::vector<Hit>{{2, "field_a"}, {2, "field_b"}, {4, "field_a"}, {0, "field_a"}}));
    // query_position counts rows in the sorted view: row 2 is at 0, row 4 at 1 and row 0 at 2. Two
    // hits in one row share a position.
    EXPECT_EQ(sorted->hits[2].query_position, 1);
    EXPECT_EQ(sorted->hits[3].query_position, 2);

    // A filter keeps the rows whose B holds "row"; the counts follow it.
    query::FilterSpec filter;
    // Only the last row has "x" in B. That cell does not contain "row", so the one hit left is in
    // column A.
    filter.root.conditions.push_back({"field_b",
                                      query::FilterOperator::Is,
                                      query::FilterValue{query::FilterValue::Text{"x"}},
                                      {}});
    auto filtered = search("row", both, 10, std::nullopt, filter);
    ASSERT_TRUE(filtered) << filtered.error();
    EXPECT_EQ(hits_of(*filtered), (std::vector<Hit>{{4, "field_a"}}));
    // Positions are counted after filtering: the row is number 4 in the table but 0 in this view.
    EXPECT_EQ(filtered->hits[0].query_position, 0);
    EXPECT_EQ(filtered->record_matches, 1u);
    EXPECT_FALSE(filtered->exceeds_limit);
}

// Builds the commit record that import_rows needs, with the number of rows taken from the request.
// The request must therefore be complete before this is called.
CommitRow import_commit(testing::EncryptedStore& s, const ImportRequest& request) {
    CommitScope scope;
    scope.table_ids = {request.table_id};
    scope.job_id = "job_1";
    CommitSummary summary;
    summary.rows_added = request.records.size();
    return prepare_desktop_commit(s.store(), false, "Import", CommitKind::import_applied, scope,
                                  summary, false)
        .value();
}

// Imported rows are indexed after their commit; until then the search must still see them, and
// the counts stop at the cap whichever form answers.
TEST_F(CellSearch, FindsImportedRowsBeforeAndAfterIndexingAndCapsCounts) {
    add({{"field_a", CellValue::text("stored needle")}});
    ImportRequest request{table.id, {}, {}};
    // Sorted ids keep the imported rows in the order of creation after the stored row, so
    // new_ids[i] sits at position i + 1.
    const auto new_ids = model::new_sorted_prefixed_ids("record", 5001);
    for (const auto& id : new_ids) {
        NewRecord r{id, table.id, {}};
        r.cells["field_a"] = CellValue::text("imported needle");
        // "Needles" matches "needle" through case folding, so each imported row has two matching
        // cells. With the stored row that makes 1 + 2 × 5001 = 10,003, just past the cap of
        // 10,000.
        r.cells["field_b"] = CellValue::text("Needles");
        request.records.push_back(std::move(r));
    }
    auto imported = import_rows(s.store(), s.store().workspace_id(), request,
                                import_commit(s, request), std::nullopt, {}, true);
    ASSERT_TRUE(imported) << imported.error();
    // Makes sure that the first pass really runs with rows waiting for the index. Otherwise both
    // passes would test the same state.
    ASSERT_GT(search_backlog_rows(s.db()).value(), 0);

    for (const char* state : {"queued", "indexed"}) {
        auto page = search("needle", {"field_a", "field_b"}, 3);
        ASSERT_TRUE(page) << state << ": " << page.error();
        ASSERT_EQ(page->hits.size(), 3u) << state;
        EXPECT_EQ(page->hits[0].record_id, ids[0]) << state;
        EXPECT_EQ(page->hits[1].record_id, new_ids[0]) << state;
        // The stored row takes position 0 with one hit, and the second and third hits are the two
        // cells of the first imported row.
        EXPECT_EQ(page->hits[2].query_position, 1) << state;
        EXPECT_EQ(page->cell_hits, 10000u) << state;
        EXPECT_TRUE(page->counts_capped) << state;
        // The first 10,001 cells: the stored row's and 5,000 imported rows' two.
        EXPECT_EQ(page->record_matches, 5001u) << state;

        // After position 5000 only the last imported row remains, at 5001. Its two cells come back
        // although the counts were capped long before it, so the cap does not limit how far paging
        // reaches.
        auto last = search("needle", {"field_a", "field_b"}, 100, 5000);
        ASSERT_TRUE(last) << state << ": " << last.error();
        EXPECT_EQ(last->hits.size(), 2u) << state;
        EXPECT_EQ(last->hits[0].record_id, new_ids.back()) << state;

        auto rare = search("ported", {"field_a"}, 1, 5000);
        ASSERT_TRUE(rare) << state << ": " << rare.error();
        ASSERT_EQ(rare->hits.size(), 1u) << state;
        EXPECT_EQ(rare->hits[0].query_position, 5001) << state;
        // "ported" occurs only in column A of the imported rows. Their 5001 cells stay below the
        // cap, so the count is exact, and it covers the whole view despite the cursor.
        EXPECT_EQ(rare->cell_hits, 5001u) << state;

        // Each call indexes one batch and returns 0 when none is left, so the loop needs no body.
        // The second pass then runs against a fully built index.
        while (drain_search_backlog(s.store(), kSearchBacklogBatchRows).value() > 0) {
        }
    }
}

TEST_F(CellSearch, MergeStepReportsWork) {
    add({{"field_a", CellValue::text("one")}});
    add({{"field_a", CellValue::text("two")}});
    bool worked = true;
    // Each step reports whether it did any work, and false means that the index is fully merged.
    // The bound of 8 turns a merge that never settles into a failed check instead of an endless
    // loop.
    for (int i = 0; i < 8 && worked; ++i) {
        auto step = merge_search_index_step(s.store());
        ASSERT_TRUE(step) << step.error();
        worked = *step;
    }
    EXPECT_FALSE(worked);
    // Merging reorganises the index, so a search afterwards checks that no entry was lost on the
    // way.
    auto page = search("two", {"field_a"});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->hits.size(), 1u);
}

}  // namespace
}  // namespace zevadev::storage
