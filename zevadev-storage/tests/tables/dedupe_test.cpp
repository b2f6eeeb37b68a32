/*
 * Covers deduplication from the stored rule to the removal of rows. A rule holds tiers of field
 * ids; a plan keeps the usable tiers, and the index stores one key per record and tier that has a
 * value. Edits only mark records as dirty, and a later refresh turns the marks into new keys,
 * which matching then looks up. On top of this sit the commands that add a row, preview
 * duplicates, change the rule and remove duplicates, and they are checked through their commits,
 * audit events and queued messages. DedupeTable supplies the table and short helpers for these
 * steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_store_fixture.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/cloud_enrichment_metadata.hpp"
#include "zevadev/storage/tables/dedupe_commands.hpp"
#include "zevadev/storage/tables/dedupe_index.hpp"
#include "zevadev/storage/tables/dedupe_match.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/row_commands.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::TableDedupe;
using testing::EncryptedStore;
using testing::one;
using testing::rows;

// A table with an e-mail, a name and a formula column, filled through the import path.
struct DedupeTable {
    EncryptedStore s;
    TableDefinition table;
    std::string name;
    // Runs on over several imports, so the ids are rec_1000, rec_1001 and so on in the order of
    // insertion. The tests name records by these ids.
    int imported = 0;

    DedupeTable() {
        model::FormulaDefinition formula;
        formula.expression = "1";
        table = testing::make_table(s.store(), "Leads",
                                    {Field{"email", "email", "Email", FieldType::email()},
                                     Field{"calc", "calc", "Calc", FieldType::formula(formula)}});
        // The first field comes from make_table and its id is only known afterwards, so rules and
        // cells refer to it through this member.
        name = table.fields[0].id;
    }
    sqlite3* db() { return s.db(); }

    // Appends rows of (email, name) through the cell writer; an empty text leaves the cell out.
    std::vector<std::string> import(const std::vector<std::pair<std::string, std::string>>& rs) {
        std::vector<std::string> ids;
        std::vector<RecordCellWrites> writes;
        // Opened here so that the records and their cells are written in one transaction; edit
        // below notices it and opens none of its own.
        testing::exec(db(), "BEGIN IMMEDIATE");
        // Read once and then counted up in the loop, as each inserted record takes the next
        // position.
        auto position = read_next_position(db(), table.id);
        EXPECT_TRUE(position);
        for (const auto& [email, person] : rs) {
            const std::string id = "rec_" + std::to_string(1000 + imported++);
            EXPECT_TRUE(insert_record(db(), id, table.id, (*position)++, 1, true));
            CellMap cells;
            if (!email.empty()) cells.emplace("email", CellValue::text(email));
            if (!person.empty()) cells.emplace(name, CellValue::text(person));
            writes.push_back({id, cell_writes_from_cells(cells).value()});
            ids.push_back(id);
        }
        edit(writes);
        testing::exec(db(), "COMMIT");
        return ids;
    }
    // Writes cells inside the caller's transaction, or in one of its own.
    void edit(const std::vector<RecordCellWrites>& writes) {
        // SQLite reports autocommit as off while a transaction is open. A second BEGIN inside it
        // would fail, so edit starts and commits one only when it is called on its own.
        const bool own = sqlite3_get_autocommit(db()) != 0;
        if (own) testing::exec(db(), "BEGIN IMMEDIATE");
        // The formula column is left out, as these helpers write no cells for it.
        FieldSet fields{table.id, {"email", name}};
        auto ok = write_record_cells(db(), fields, table.id, writes, 2);
        EXPECT_TRUE(ok) << ok.error();
        if (own) testing::exec(db(), "COMMIT");
    }
    void rule(std::vector<std::vector<std::string>> tiers, bool keep_newest = false,
              bool enabled = true) {
        // Saves the rule without a commit or audit event, unlike set_table_dedupe. A failed ASSERT
        // returns only from this helper, and the calling test goes on.
        auto ok =
            save_table_dedupe(db(), table.id, TableDedupe{enabled, std::move(tiers), keep_newest});
        ASSERT_TRUE(ok) << ok.error();
    }
    std::vector<std::vector<std::string>> keys() {
        // A key starts with the number of its tier and the separator char(31), shown here as a
        // bar: "1|ada" is the value "ada" under the second tier.
        return rows(db(),
                    "SELECT record_id, replace(dedupe_key, char(31), '|') FROM "
                    "local_dedupe_keys ORDER BY record_id, dedupe_key");
    }
    std::string dirty() { return one(db(), "SELECT COUNT(*) FROM local_dedupe_dirty"); }
    // A NULL spec means that the index has to be built before use; it is turned into the text
    // 'NULL' to compare it easily.
    std::string spec() {
        return one(db(), "SELECT COALESCE(indexed_spec, 'NULL') FROM local_table_dedupe");
    }
};

// Brings the index fully up to date, however many records are waiting, and returns its keys. It
// needs an enabled rule with at least one usable tier, as otherwise there is no plan. The last
// argument is false because no transaction is open here.
std::vector<std::vector<std::string>> refresh_all(DedupeTable& t) {
    auto plan = load_table_dedupe_plan(t.db(), t.table.id);
    EXPECT_TRUE(plan && *plan);
    auto left =
        refresh_dedupe_index(t.db(), t.table.id, (*plan)->plan.tiers, (*plan)->fields, false);
    EXPECT_TRUE(left) << left.error();
    return t.keys();
}

TEST(TableDedupeSettings, StrictReader) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        bool keep_newest = false;
    };
    // Only keep_newest may be missing, and it then reads as false. Unknown or repeated members,
    // wrong types and text after the object are refused, while white space around it is accepted
    // and an empty tier list still parses.
    for (const auto& c : {
             Case{"all three", R"({"enabled":true,"tiers":[["a","b"],["c"]],"keep_newest":true})",
                  true, true},
             Case{"keep_newest missing", R"({"tiers":[["a"]],"enabled":false})", true},
             Case{"white space around", " \t\r\n{\"enabled\":true,\"tiers\":[]}\n ", true},
             Case{"extra member", R"({"enabled":true,"tiers":[],"x":1})", false},
             Case{"enabled twice", R"({"enabled":true,"enabled":false,"tiers":[]})", false},
             Case{"enabled missing", R"({"tiers":[]})", false},
             Case{"tiers missing", R"({"enabled":true})", false},
             Case{"flag as number", R"({"enabled":1,"tiers":[]})", false},
             Case{"tier of numbers", R"({"enabled":true,"tiers":[[1]]})", false},
             Case{"flat tiers", R"({"enabled":true,"tiers":["a"]})", false},
             Case{"trailing comma", R"({"enabled":true,"tiers":[]},)", false},
             Case{"second object", R"({"enabled":true,"tiers":[]}{})", false},
             Case{"not an object", R"([])", false},
         }) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_table_dedupe(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(parsed->keep_newest, c.keep_newest);
        }
    }
}

TEST(TableDedupeSettings, LoadChecksTheIdAndMapsUnreadableText) {
    DedupeTable t;
    // Too long, empty and with a hyphen: each is refused as an id before it could pass for a table
    // without a rule.
    for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("a-b")}) {
        auto loaded = load_table_dedupe(t.db(), bad);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().label(), "table");
    }
    auto none = load_table_dedupe(t.db(), t.table.id);
    ASSERT_TRUE(none);
    // A valid table without a stored rule is a success that holds nothing, distinct from an error.
    EXPECT_FALSE(*none);

    t.rule({{"email"}}, true);
    t.s.reopen();
    auto stored = load_table_dedupe(t.db(), t.table.id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, (TableDedupe{true, {{"email"}}, true}));
    // The enabled flag is stored twice, in the JSON text and in a column of its own; the final 1
    // is that column.
    EXPECT_EQ(one(t.db(), "SELECT dedupe_json || enabled FROM local_table_dedupe"),
              R"({"enabled":true,"tiers":[["email"]],"keep_newest":true}1)");

    // Written past the checks of save_table_dedupe. An unknown member makes the stored text
    // unreadable, which must surface as an error and not as a missing rule.
    testing::exec(t.db(),
                  "UPDATE local_table_dedupe SET dedupe_json = "
                  "'{\"enabled\":true,\"tiers\":[],\"other\":0}'");
    auto unreadable = load_table_dedupe(t.db(), t.table.id);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().label(), "dedupe keys");
}

TEST(TableDedupeSettings, WriterRefusesBadRulesAndKeepsTheIndexOnlyForTheSameText) {
    DedupeTable t;
    struct Bad {
        const char* name;
        std::string table;
        TableDedupe rule;
        const char* label;
    };
    // Six tiers or five ids in one tier are too many. The hyphen case has enabled set to false, so
    // ids are checked even for a rule that is off.
    for (const auto& c : {
             Bad{"no tiers", t.table.id, {true, {}, false}, "dedupe keys"},
             Bad{"six tiers",
                 t.table.id,
                 {true, {{"a"}, {"a"}, {"a"}, {"a"}, {"a"}, {"a"}}, false},
                 "dedupe keys"},
             Bad{"five ids", t.table.id, {true, {{"a", "b", "c", "d", "e"}}, false}, "dedupe keys"},
             Bad{"hyphen id", t.table.id, {false, {{"a-b"}}, false}, "field"},
             Bad{"no such table", "table_missing", {true, {{"email"}}, false}, "table"},
         }) {
        SCOPED_TRACE(c.name);
        auto saved = save_table_dedupe(t.db(), c.table, c.rule);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().label(), c.label);
    }
    // A refused rule leaves no row behind.
    EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM local_table_dedupe"), "0");

    t.rule({{"email"}});
    // 'built' is a marker and no real spec: it survives only if saving leaves the index state
    // alone, as it must when the rule's text is the same.
    testing::exec(t.db(), "UPDATE local_table_dedupe SET indexed_spec = 'built'");
    t.rule({{"email"}});
    EXPECT_EQ(t.spec(), "built");
    // Each rule differs from the one saved just before it: first keep_newest changes, then enabled
    // goes off, then on again. Each such change resets the spec to NULL, even though the tiers
    // stay the same.
    for (const auto& change :
         {TableDedupe{true, {{"email"}}, true}, TableDedupe{false, {{"email"}}, true},
          TableDedupe{true, {{"email"}}, true}}) {
        testing::exec(t.db(), "UPDATE local_table_dedupe SET indexed_spec = 'built'");
        ASSERT_TRUE(save_table_dedupe(t.db(), t.table.id, change));
        EXPECT_EQ(t.spec(), "NULL");
        EXPECT_EQ(one(t.db(), "SELECT enabled FROM local_table_dedupe"),
                  change.enabled ? "1" : "0");
    }
}

TEST(TableDedupeSettings, PlanUsesOnlyTiersOfStoredNonFormulaFields) {
    DedupeTable t;
    struct Case {
        const char* name;
        TableDedupe rule;
        std::vector<std::vector<std::string>> tiers;  // empty: no plan
    };
    for (const auto& c : {
             // A tier with a missing field is dropped as a whole: {gone, email} is not reduced to
             // {email}, which would match rows on less than the rule asks for. The formula tier
             // goes too, so one tier remains.
             Case{"usable", {true, {{"calc"}, {"email"}, {"gone", "email"}}, false}, {{"email"}}},
             Case{"only a formula", {true, {{"calc"}}, false}, {}},
             Case{"only a deleted field", {true, {{"gone"}}, false}, {}},
             Case{"off", {false, {{"email"}}, false}, {}},
         }) {
        SCOPED_TRACE(c.name);
        t.rule(c.rule.tiers, c.rule.keep_newest, c.rule.enabled);
        auto plan = load_table_dedupe_plan(t.db(), t.table.id);
        ASSERT_TRUE(plan) << plan.error();
        // When no tier is left, or the rule is off, the result is a success without a plan.
        ASSERT_EQ(plan->has_value(), !c.tiers.empty());
        if (*plan) {
            EXPECT_EQ((*plan)->plan.tiers, c.tiers);
        }
    }
}

TEST(DedupeKeyIndex, FollowsEditsDeletesAndRuleChanges) {
    DedupeTable t;
    // The first and third e-mails differ in case and in a trailing blank, yet give the same key.
    // Bob has no e-mail and therefore no key in the first tier.
    auto ids = t.import({{"Ada@Example.com", "Ada"}, {"", "Bob"}, {"ada@example.com ", "Ada L"}});
    EXPECT_EQ(t.dirty(), "0");  // nothing is marked while no rule exists

    t.rule({{"email"}, {t.name}});
    // Saving the rule does not build the index; the keys appear with the first refresh.
    EXPECT_EQ(t.spec(), "NULL");
    const std::vector<std::vector<std::string>> built = {{ids[0], "0|ada@example.com"},
                                                         {ids[0], "1|ada"},
                                                         {ids[1], "1|bob"},
                                                         {ids[2], "0|ada@example.com"},
                                                         {ids[2], "1|ada l"}};
    EXPECT_EQ(refresh_all(t), built);
    EXPECT_EQ(t.dirty(), "0");
    const std::string spec = t.spec();
    // The spec holds the tiers and the type of each field they use. A later refresh compares it to
    // decide between updating the marked records and rebuilding everything.
    EXPECT_EQ(spec, "[[[\"email\"],[\"" + t.name + "\"]],{\"email\":\"Email\",\"" + t.name +
                        "\":\"Text\"}]");

    // An edit marks the record; the next refresh recomputes only it.
    t.edit({{ids[0], {{"email", "\"  \""}, {t.name, std::nullopt}}}});
    EXPECT_EQ(t.dirty(), "1");
    auto after_edit = refresh_all(t);
    // Blanks count as empty and the name was removed, so the first record loses both its keys.
    // They are the first two entries of built, hence the + 2.
    EXPECT_EQ(after_edit, (std::vector<std::vector<std::string>>{built.begin() + 2, built.end()}));

    // A delete drops the record's keys at once, without a refresh.
    ASSERT_TRUE(delete_rows(t.s.store(), t.table.id, {ids[2]}));
    EXPECT_EQ(t.keys(), (std::vector<std::vector<std::string>>{{ids[1], "1|bob"}}));

    // While the rule is off edits are not marked; turning it on again rebuilds.
    t.rule({{"email"}, {t.name}}, false, false);
    // This edit leaves no mark, so an index kept from before would still hold "1|bob". Saving the
    // changed rule resets the spec, and the rebuild finds the new e-mail.
    t.edit({{ids[1], {{"email", "\"b@x.io\""}, {t.name, std::nullopt}}}});
    EXPECT_EQ(t.dirty(), "0");
    t.rule({{"email"}, {t.name}});
    // The first record has no values left and the third is deleted, so a single key remains.
    EXPECT_EQ(refresh_all(t), (std::vector<std::vector<std::string>>{{ids[1], "0|b@x.io"}}));
    EXPECT_EQ(t.spec(), spec);
}

TEST(DedupeKeyIndex, FingerprintFollowsTheTypesOfUsedFieldsOnly) {
    DedupeTable t;
    t.import({{"a@x.io", "1"}});
    // The only tier uses the name field; the e-mail field can then change its type without
    // touching the spec.
    t.rule({{t.name}});
    refresh_all(t);
    const std::string before = t.spec();

    // A field no tier uses changes: the index stays.
    testing::exec(t.db(),
                  "UPDATE local_fields SET field_type_json = '\"Text\"' WHERE id = 'email'");
    refresh_all(t);
    EXPECT_EQ(t.spec(), before);
    // A false key put in by hand: if the refresh after the type change did not rebuild, "stale"
    // would still be there.
    testing::exec(t.db(), "UPDATE local_dedupe_keys SET dedupe_key = 'stale'");

    // The used field is retyped: the whole index is rebuilt with the new type.
    testing::exec(t.db(), "UPDATE local_fields SET field_type_json = '\"Email\"' WHERE id = '" +
                              t.name + "'");
    // The value "1" gives the same key under the new type, so it is the vanished "stale" and the
    // new spec that show the rebuild.
    EXPECT_EQ(refresh_all(t), (std::vector<std::vector<std::string>>{{"rec_1000", "0|1"}}));
    EXPECT_EQ(t.spec(), "[[[\"" + t.name + "\"]],{\"" + t.name + "\":\"Email\"}]");
}

TEST(DedupeKeyIndex, BoundedRefreshWorksInBatchesAndFullRefreshDrainsAll) {
    DedupeTable t;
    std::vector<std::pair<std::string, std::string>> many;
    // 12,000 records with 6,000 different names, each used twice, and no e-mails.
    for (int i = 0; i < 12'000; ++i) many.emplace_back("", "n" + std::to_string(i % 6000));
    t.import(many);
    t.rule({{t.name}});
    // One call handles at most 5,000 records and returns how many are left: 12,000 becomes 7,000,
    // then 2,000, then 0. Callers have to repeat it until it returns 0.
    for (const std::uint64_t expected : {7000u, 2000u, 0u}) {
        auto left = refresh_table_dedupe_index(t.s.store(), t.table.id);
        ASSERT_TRUE(left) << left.error();
        EXPECT_EQ(*left, expected);
    }
    // Keys are kept per record, so equal names do not lower the count.
    EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM local_dedupe_keys"), "12000");

    // A missing data row reads as no cells: its keys go and its mark is cleared.
    testing::exec(t.db(), "INSERT INTO local_dedupe_dirty VALUES ('" + t.table.id + "', 'gone')");
    testing::exec(t.db(),
                  "INSERT INTO local_dedupe_keys VALUES ('" + t.table.id + "', 'k', 'gone')");
    // Goes through the tables with an enabled rule by itself, without being given a table id.
    ASSERT_TRUE(refresh_enabled_dedupe_indexes(t.s.store()));
    EXPECT_EQ(t.dirty(), "0");
    EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM local_dedupe_keys"), "12000");

    // A full refresh drains a rebuild of 12,000 records in one call.
    testing::exec(t.db(), "UPDATE local_table_dedupe SET indexed_spec = NULL");
    // The NULL spec makes the whole index count as out of date, so the next refresh computes all
    // 12,000 keys again.
    auto plan = load_table_dedupe_plan(t.db(), t.table.id);
    auto full =
        refresh_dedupe_index(t.db(), t.table.id, (*plan)->plan.tiers, (*plan)->fields, false);
    ASSERT_TRUE(full);
    // Unlike refresh_table_dedupe_index, this call has no limit of 5,000 here and leaves nothing
    // over.
    EXPECT_EQ(*full, 0u);
    EXPECT_EQ(t.dirty(), "0");
    EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM local_dedupe_keys"), "12000");
}

TEST(DedupeKeyIndex, RefreshInsideAFailedCommandLeavesNothing) {
    DedupeTable t;
    t.import({{"a@x.io", ""}});
    t.rule({{"email"}});
    auto plan = load_table_dedupe_plan(t.db(), t.table.id);
    testing::exec(t.db(), "BEGIN IMMEDIATE");
    // The last argument is true because the caller has already opened the transaction. The refresh
    // joins it, so its work stands or falls with the command around it.
    ASSERT_TRUE(
        refresh_dedupe_index(t.db(), t.table.id, (*plan)->plan.tiers, (*plan)->fields, true));
    EXPECT_EQ(t.keys().size(), 1u);
    testing::exec(t.db(), "ROLLBACK");
    // The rollback takes back both the keys and the spec. Had the spec stayed, the empty index
    // would pass for a finished one.
    EXPECT_EQ(t.keys().size(), 0u);
    EXPECT_EQ(t.spec(), "NULL");
}

using Cells = std::vector<std::pair<std::string, std::string>>;

// Turns (email, name) pairs into cell maps and matches them as one batch; results refer to rows by
// their index in incoming. An empty text leaves the cell out.
std::expected<DedupeOutcome, model::StorageError> match(DedupeTable& t, const Cells& incoming,
                                                        const DedupeExclusion& exclude = {}) {
    std::vector<CellMap> maps;
    for (const auto& [email, person] : incoming) {
        CellMap m;
        if (!email.empty()) m.emplace("email", CellValue::text(email));
        if (!person.empty()) m.emplace(t.name, CellValue::text(person));
        maps.push_back(std::move(m));
    }
    std::vector<const CellMap*> refs;
    // The pointers are taken only after maps is complete, since a growing vector moves its
    // elements and would leave earlier pointers dangling.
    for (const auto& m : maps) refs.push_back(&m);
    return match_dedupe_rows(t.db(), t.table.id, refs, exclude);
}

TEST(DedupeMatch, IncomingRowsAgainstStoredAndEarlierRows) {
    using Link = formula::DedupeLink;
    struct Case {
        const char* name;
        bool keep_newest;
        Cells incoming;
        std::vector<std::size_t> dropped;
        std::vector<std::string> replaced;
        std::map<std::size_t, Link> matches;
    };
    // Stored: rec_1000 and rec_1001 share "a@x.io"; rec_1002 holds "b@x.io".
    for (const auto& c : {
             // Both rec_1000 and rec_1001 hold the key, and the link names the smaller id. Among
             // incoming rows a link holds an index instead: under keep oldest rows 1 and 2 point
             // to row 0, under keep newest each row points to the next one and the last survives.
             Case{"stored match names the smaller id",
                  false,
                  {{"A@x.io", ""}},
                  {0},
                  {},
                  {{0, Link{std::string("rec_1000")}}}},
             Case{"three new alike, keep oldest",
                  false,
                  {{"c@x.io", ""}, {"c@x.io", ""}, {"c@x.io", ""}},
                  {1, 2},
                  {},
                  {{1, Link{std::size_t{0}}}, {2, Link{std::size_t{0}}}}},
             Case{"three new alike, keep newest",
                  true,
                  {{"c@x.io", ""}, {"c@x.io", ""}, {"c@x.io", ""}},
                  {0, 1},
                  {},
                  {{0, Link{std::size_t{1}}}, {1, Link{std::size_t{2}}}}},
             Case{"keep newest replaces every stored holder once",
                  true,
                  {{"a@x.io", ""}, {"a@x.io", ""}, {"b@x.io", ""}},
                  {0},
                  {"rec_1000", "rec_1001", "rec_1002"},
                  {{0, Link{std::size_t{1}}},
                   {1, Link{std::string("rec_1000")}},
                   {2, Link{std::string("rec_1002")}}}},
             Case{"blank rows never match", false, {{" ", "x"}, {"", ""}}, {}, {}, {}},
         }) {
        // In the case that replaces stored holders, row 0 yields to row 1, so only row 1 replaces
        // rec_1000 and rec_1001, and row 2 replaces rec_1002. Each id is listed once although two
        // incoming rows share its key.
        SCOPED_TRACE(c.name);
        DedupeTable t;
        t.import({{"a@x.io", ""}, {"a@x.io", ""}, {"b@x.io", ""}});
        t.rule({{"email"}}, c.keep_newest);
        auto outcome = match(t, c.incoming);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->dropped, c.dropped);
        EXPECT_EQ(outcome->replaced, c.replaced);
        EXPECT_EQ(outcome->matches, c.matches);
        // Keys come back for every row, unless no row has one (the empty outcome).
        EXPECT_EQ(outcome->keys.size(), c.matches.empty() ? 0 : c.incoming.size());
    }
}

TEST(DedupeMatch, WithoutUsableRuleOrKeysTheIndexIsNotTouched) {
    struct Case {
        const char* name;
        std::optional<TableDedupe> rule;
        Cells incoming;
    };
    // The last case has a usable rule, but the row carries only a name and the tier wants an
    // e-mail, so there is nothing to look up.
    for (const auto& c : {
             Case{"no rule", std::nullopt, {{"a@x.io", ""}}},
             Case{"rule off", TableDedupe{false, {{"email"}}, false}, {{"a@x.io", ""}}},
             Case{"formula tier", TableDedupe{true, {{"calc"}}, false}, {{"a@x.io", ""}}},
             Case{"no incoming keys", TableDedupe{true, {{"email"}}, false}, {{"", "Ada"}}},
         }) {
        SCOPED_TRACE(c.name);
        DedupeTable t;
        // This record is stored without keys, so a refresh during the match would show up as a key
        // below.
        t.import({{"a@x.io", ""}});
        if (c.rule) t.rule(c.rule->tiers, c.rule->keep_newest, c.rule->enabled);
        auto outcome = match(t, c.incoming);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_TRUE(outcome->dropped.empty() && outcome->replaced.empty() &&
                    outcome->matches.empty());
        EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM local_dedupe_keys"), "0");
        if (c.rule) {
            // Still NULL, so the match did not build the index. Without a rule there is no row
            // whose spec could be read.
            EXPECT_EQ(t.spec(), "NULL");
        }
    }
}

TEST(DedupeMatch, ExcludedRecordsNeverMatchAndPositionsMapToIds) {
    DedupeTable t;
    t.import({{"a@x.io", ""}});
    t.rule({{"email"}});
    // The filter excludes ids that start with "rec_10", which covers rec_1000, the only stored
    // record with this e-mail.
    auto outcome = match(t, {{"a@x.io", ""}},
                         [](std::string_view id) { return record_id_has_prefix(id, "rec_10"); });
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->dropped.empty());
    const std::vector<std::string> ids = {"r0", "r1"};
    const std::vector<std::size_t> positions = {1, 5, 0};
    // Position 5 lies beyond the two ids and is passed over; the others keep the order in which
    // they were given.
    EXPECT_EQ(positions_to_record_ids(positions, ids), (std::vector<std::string>{"r1", "r0"}));
    EXPECT_EQ(dedupe_keys_json({}), "[]");
    // The keys come out sorted, with quotes escaped.
    EXPECT_EQ(dedupe_keys_json({"b\"", "a"}), R"(["a","b\""])");
}

TEST(AddRowDedupe, DuplicateRefusedOrOlderRowsReplaced) {
    {
        DedupeTable t;
        t.import({{"a@x.io", "Ada"}});
        t.rule({{"email"}});
        const std::string commits = one(t.db(), "SELECT COUNT(*) FROM commits");
        auto refused = add_row(t.s.store(), t.table.id, {{"email", CellValue::text(" A@X.io")}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().label(), "duplicate row");
        EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM commits"), commits);
        EXPECT_EQ(one(t.db(), "SELECT record_count FROM local_table_stats"), "1");
        auto other = add_row(t.s.store(), t.table.id, {{"email", CellValue::text("b@x.io")}});
        ASSERT_TRUE(other) << other.error();
        // The new row's keys are found by the next insert.
        auto again = add_row(t.s.store(), t.table.id, {{"email", CellValue::text("B@x.io")}});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().label(), "duplicate row");
    }
    {
        DedupeTable t;
        testing::enable_sync(t.db());
        // Two stored rows share the e-mail, so the new row must replace both and not just the
        // first one found.
        t.import({{"a@x.io", "Ada"}, {"z@x.io", ""}, {"a@x.io", "Ada 2"}});
        t.rule({{"email"}}, true);
        testing::exec(t.db(), "DELETE FROM sync_outbox");
        auto added = add_row(t.s.store(), t.table.id, {{"email", CellValue::text("a@x.io")}});
        ASSERT_TRUE(added) << added.error();
        t.s.reopen();
        // rec_1001 moves up to position 0 once its neighbours are gone, and the new row follows at
        // 1.
        EXPECT_EQ(rows(t.db(), "SELECT id, position FROM local_records ORDER BY position"),
                  (std::vector<std::vector<std::string>>{{"rec_1001", "0"}, {*added, "1"}}));
        // The replaced rows count both as deleted and as duplicates removed, in the same commit
        // that adds the new one.
        EXPECT_EQ(one(t.db(),
                      "SELECT json_extract(summary_json, '$.rows_deleted') || ',' || "
                      "json_extract(summary_json, '$.duplicates_removed') || ',' || "
                      "json_extract(summary_json, '$.rows_added') FROM commits "
                      "ORDER BY rowid DESC LIMIT 1"),
                  "2,2,1");
        // The deletion is queued before the new row, so a receiver that applies the messages in
        // order drops the old rows first.
        EXPECT_EQ(rows(t.db(),
                       "SELECT json_extract(payload_json, '$.payload.kind'), "
                       "json_extract(payload_json, '$.payload.record_ids') "
                       "FROM sync_outbox ORDER BY rowid"),
                  (std::vector<std::vector<std::string>>{
                      {"delete_records", R"(["rec_1000","rec_1002"])"}, {"upsert_cells", "NULL"}}));
    }
}

TEST(PreviewDedupe, GroupsSurvivorsAndFills) {
    DedupeTable t;
    // rec_1000 and rec_1001 share an e-mail, rec_1001 and rec_1002 a name: one group of three.
    t.import({{"a@x.io", ""}, {"A@x.io", "Bo"}, {"", "bo"}, {"c@x.io", "Cy"}, {"", ""}});
    // Reverses the age: rec_1000 gets 10, rec_1001 gets 9 and rec_1002 gets 8. The oldest row is
    // now the one with the highest position, so the test fails if age is taken from position or
    // id.
    testing::exec(t.db(), "UPDATE local_records SET created_at_utc_ms = 10 - position");
    struct Case {
        const char* name;
        bool keep_newest;
        DedupePreview expected;
    };
    // The numbers after the group list are one group, two rows to delete, one survivor to fill and
    // no skipped group. The survivor lacks either its e-mail or its name and would take it from
    // the others. rec_1003 and the blank rec_1004 match nothing.
    for (const auto& c : {
             Case{"keep oldest", false, {{{"rec_1002", {"rec_1001", "rec_1000"}}}, 1, 2, 1, 0}},
             Case{"keep newest", true, {{{"rec_1000", {"rec_1001", "rec_1002"}}}, 1, 2, 1, 0}},
         }) {
        SCOPED_TRACE(c.name);
        auto preview =
            preview_dedupe(t.s.store(), t.table.id, {true, {{"email"}, {t.name}}, c.keep_newest});
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_EQ(*preview, c.expected);
    }
    // A preview works with the rule it is given and does not store it.
    EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM local_table_dedupe"), "0");
    // A table id with a hyphen is refused as a table, while a rule without any usable tier is
    // refused as dedupe keys.
    for (const auto& [id, tiers, label] :
         std::vector<std::tuple<std::string, std::vector<std::vector<std::string>>, std::string>>{
             {"a-b", {{"email"}}, "table"},
             {t.table.id, {{"calc"}}, "dedupe keys"},
             {t.table.id, {{"missing"}}, "dedupe keys"}}) {
        auto failed = preview_dedupe(t.s.store(), id, {true, tiers, false});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().label(), label);
    }
}

TEST(SetTableDedupe, CommitsAuditsAndQueuesTheRule) {
    DedupeTable t;
    testing::enable_sync(t.db());
    t.import({{"a@x.io", ""}, {"a@x.io", ""}, {"a@x.io", ""}});
    testing::exec(t.db(), "DELETE FROM sync_outbox");
    struct Step {
        const char* name;
        TableDedupe rule;
        bool from_agent;
        const char* message;
        std::optional<std::uint64_t> existing;
    };
    // The steps build on each other, and the message depends on the rule before: switching off a
    // rule that was not on is only a change. Existing duplicates are counted when the new rule is
    // enabled; three rows with one e-mail give two to delete, and the extra name tier adds none
    // because the names are empty.
    for (const auto& c : {
             Step{"first off", {false, {{"email"}}, false}, false, "Change deduplication", {}},
             Step{"on", {true, {{"email"}}, false}, true, "Turn on deduplication", 2},
             Step{"changed", {true, {{"email"}, {t.name}}, true}, false, "Change deduplication", 2},
             Step{"off", {false, {{"email"}}, false}, false, "Turn off deduplication", {}},
         }) {
        SCOPED_TRACE(c.name);
        auto done = set_table_dedupe(t.s.store(), t.table.id, c.rule, c.from_agent);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(done->existing_duplicates.has_value(), c.existing.has_value());
        if (c.existing) {
            EXPECT_EQ(done->existing_duplicates->rows_to_delete, *c.existing);
        }
        EXPECT_EQ(one(t.db(), "SELECT message FROM commits WHERE id = '" + done->commit_id + "'"),
                  c.message);
        // The audit event tells who made the change: from_agent selects both the actor and the
        // source. A rule that is off has no count, which reads as NULL.
        auto audit = rows(t.db(),
                          "SELECT actor_id, json_extract(redacted_metadata_json, "
                          "'$.source'), json_extract(redacted_metadata_json, "
                          "'$.existing_duplicates') FROM audit_events WHERE commit_id = '" +
                              done->commit_id + "'");
        ASSERT_EQ(audit.size(), 1u);
        EXPECT_EQ(audit[0][0], c.from_agent ? "agent_local" : "user_local");
        EXPECT_EQ(audit[0][1], c.from_agent ? "agent" : "ui");
        EXPECT_EQ(audit[0][2], c.existing ? std::to_string(*c.existing) : "NULL");
        // The same text must arrive in the sync message and in the stored rule, so both are
        // compared with what the model's writer produces.
        std::string text;
        model::write_table_dedupe(c.rule, text);
        EXPECT_EQ(one(t.db(),
                      "SELECT json(json_extract(payload_json, '$.payload.dedupe')) FROM "
                      "sync_outbox ORDER BY rowid DESC LIMIT 1"),
                  text);
        EXPECT_EQ(one(t.db(), "SELECT dedupe_json FROM local_table_dedupe"), text);
    }

    const std::string commits = one(t.db(), "SELECT COUNT(*) FROM commits");
    struct Bad {
        const char* name;
        std::string table;
        TableDedupe rule;
        const char* label;
    };
    // The first entry repeats the rule of the last step above, so it is refused as unchanged and
    // makes no commit. The formula and missing fields leave an enabled rule without a usable tier.
    for (const auto& c : {
             Bad{"unchanged", t.table.id, {false, {{"email"}}, false}, "dedupe unchanged"},
             Bad{"formula field", t.table.id, {true, {{"calc"}}, false}, "dedupe keys"},
             Bad{"missing field", t.table.id, {true, {{"nope"}}, false}, "dedupe keys"},
             Bad{"hyphen even when off", t.table.id, {false, {{"a-b"}}, false}, "field"},
             Bad{"six tiers",
                 t.table.id,
                 {true, std::vector<std::vector<std::string>>(6, {"email"}), false},
                 "dedupe keys"},
             Bad{"bad table id", "a-b", {true, {{"email"}}, false}, "table"},
         }) {
        SCOPED_TRACE(c.name);
        auto failed = set_table_dedupe(t.s.store(), c.table, c.rule, false);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().label(), c.label);
    }
    EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM commits"), commits);
    // The same tiers in another order are a change.
    ASSERT_TRUE(
        set_table_dedupe(t.s.store(), t.table.id, {false, {{t.name}, {"email"}}, false}, false));
}

TEST(CountExistingDuplicates, UsesTheStoredUsableTiers) {
    DedupeTable t;
    t.import({{"a@x.io", "x"}, {"A@x.io", "y"}, {"a@x.io", "z"}, {"b@x.io", "x"}});
    // No rule is stored yet, which counts as zero duplicates and not as an error.
    auto none = count_existing_duplicates(t.s.store(), t.table.id);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    t.rule({{"gone"}, {"email"}}, false, false);
    auto counted = count_existing_duplicates(t.s.store(), t.table.id);
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, 2u);
    // With only a formula tier there is nothing to compare, so the count is zero, where previewing
    // such a rule gives an error.
    t.rule({{"calc"}});
    auto unusable = count_existing_duplicates(t.s.store(), t.table.id);
    ASSERT_TRUE(unusable);
    EXPECT_EQ(*unusable, 0u);
}


// A local run of the e-mail column that still has the given rows queued.
void hold_locally(DedupeTable& t, const std::vector<std::string>& record_ids,
                  const char* run_status = "running") {
    // The run belongs to the e-mail column and is finished only when its status is "succeeded";
    // otherwise its end time stays NULL. Its queued items, added below, name the rows it holds.
    testing::exec(t.db(), "INSERT INTO run_job_queue (run_id, workspace_id, table_id, field_id, "
                          "request_fingerprint, snapshot_fingerprint, run_mode, force, "
                          "total_items, status, created_at_utc_ms, updated_at_utc_ms, "
                          "finished_at_utc_ms) VALUES ('run_1', '" +
                              t.s.store().workspace_id() + "', '" + t.table.id +
                              "', 'email', 'rq', 'sn', 'all', 0, 1, '" + run_status + "', 1, 1, " +
                              (std::string(run_status) == "succeeded" ? "1" : "NULL") + ")");
    int ordinal = 0;
    for (const auto& id : record_ids) {
        testing::exec(t.db(), "INSERT INTO run_job_queue_items VALUES ('run_1', " +
                                  std::to_string(ordinal++) + ", '" + id +
                                  "', 'in', 0, 'queued', 1, 1)");
    }
}

TEST(DedupeRows, FillsSurvivorsDeletesDuplicatesAndCommitsOnce) {
    DedupeTable t;
    // rec_1000 survives (oldest) and gains the name of rec_1001; its blank-space name of
    // rec_1003's group counts as empty and is filled too; rec_1002 stays alone.
    const auto ids = t.import(
        {{"a@x.io", ""}, {"A@x.io", "Bo"}, {"b@x.io", "Cy"}, {"d@x.io", "  "}, {"d@x.io", "Di"}});
    // Age now follows position, so the first row of each group is the oldest and survives.
    testing::exec(t.db(), "UPDATE local_records SET created_at_utc_ms = 10 + position");
    const TableDedupe rule{true, {{"email"}}, false};
    auto preview = preview_dedupe(t.s.store(), t.table.id, rule);
    ASSERT_TRUE(preview) << preview.error();
    // Two groups, two rows to delete, two survivors to fill, none skipped. The removal below must
    // arrive at the same numbers.
    EXPECT_EQ(*preview, (DedupePreview{{{"rec_1000", {"rec_1001"}}, {"rec_1003", {"rec_1004"}}},
                                       2, 2, 2, 0}));

    auto done = dedupe_rows(t.s.store(), t.table.id, rule, false);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->rows_deleted, 2u);
    EXPECT_EQ(done->survivors_filled, 2u);
    EXPECT_EQ(done->groups_skipped, 0u);
    t.s.reopen();
    // The field id is quoted inside the JSON path. The remaining rows close up to positions 0, 1
    // and 2, and both survivors have taken over the missing name.
    EXPECT_EQ(rows(t.db(), "SELECT r.id, r.position, coalesce(json_extract(d.fields, '$.\"" +
                               t.name +
                               "\"'), '-') FROM local_records r JOIN local_record_data d ON "
                               "d.record_id = r.id ORDER BY r.position"),
              (std::vector<std::vector<std::string>>{
                  {"rec_1000", "0", "Bo"}, {"rec_1002", "1", "Cy"}, {"rec_1003", "2", "Di"}}));
    EXPECT_EQ(one(t.db(), "SELECT record_count FROM local_table_stats WHERE table_id = '" +
                              t.table.id + "'"),
              "3");
    // One commit covers the fills and the deletions: two rows updated by one cell each and two
    // deleted. Its sample ids are those of the deleted rows, not of the survivors.
    EXPECT_EQ(rows(t.db(),
                   "SELECT message, json_extract(kind_json, '$'), json_extract(summary_json, "
                   "'$.rows_updated'), json_extract(summary_json, '$.rows_deleted'), "
                   "json_extract(summary_json, '$.cells_updated'), json_extract(scope_json, "
                   "'$.record_sample_ids') FROM commits WHERE id = '" +
                       done->commit_id + "'"),
              (std::vector<std::vector<std::string>>{{"Remove duplicates", "manual_edit_batch",
                                                      "2", "2", "2",
                                                      "[\"rec_1001\",\"rec_1004\"]"}}));
    // The audit event lists the table id first and then the deleted records, and its metadata
    // repeats the outcome's counts.
    EXPECT_EQ(rows(t.db(), "SELECT json_extract(capability_json, '$'), redacted_metadata_json, object_ids_json FROM "
                           "audit_events WHERE commit_id = '" +
                               done->commit_id + "'"),
              (std::vector<std::vector<std::string>>{
                  {"Destructive",
                   "{\"source\":\"ui\",\"op\":\"dedupe\",\"table_id\":\"" + t.table.id +
                       "\",\"tiers\":1,\"rows_deleted\":2,\"survivors_filled\":2,"
                       "\"groups_skipped\":0}",
                   "[\"" + t.table.id + "\",\"rec_1001\",\"rec_1004\"]"}}));

    // Nothing is left to remove, and a table without shared keys has nothing either.
    for (const auto& tiers : std::vector<std::vector<std::vector<std::string>>>{{{"email"}},
                                                                                {{t.name}}}) {
        auto again = dedupe_rows(t.s.store(), t.table.id, {true, tiers, false}, false);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().label(), "no duplicates");
    }
    auto bad = dedupe_rows(t.s.store(), "a-b", rule, false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().label(), "table");
}

TEST(DedupeRows, LeavesGroupsAloneThatEnrichmentRunsHold) {
    DedupeTable t;
    t.import({{"a@x.io", ""}, {"a@x.io", ""}, {"b@x.io", ""}, {"b@x.io", ""}});
    const TableDedupe rule{true, {{"email"}}, false};
    hold_locally(t, {"rec_1003"});
    auto preview = preview_dedupe(t.s.store(), t.table.id, rule);
    ASSERT_TRUE(preview) << preview.error();
    // Held groups are left out of groups and appear only in groups_skipped.
    EXPECT_EQ(preview->groups, 1u);
    EXPECT_EQ(preview->groups_skipped, 1u);
    auto done = dedupe_rows(t.s.store(), t.table.id, rule, false);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->rows_deleted, 1u);
    EXPECT_EQ(done->groups_skipped, 1u);
    // Only rec_1001 is gone. The inner query sorts, so that the ids are joined in a fixed order.
    EXPECT_EQ(one(t.db(), "SELECT group_concat(id) FROM (SELECT id FROM local_records ORDER BY id)"),
              "rec_1000,rec_1002,rec_1003");
    // Every group held: the preview counts it, the removal has nothing to do.
    auto held = dedupe_rows(t.s.store(), t.table.id, rule, false);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().label(), "no duplicates");
    // A finished run holds nothing.
    testing::exec(t.db(), "UPDATE run_job_queue SET status = 'succeeded', finished_at_utc_ms = 1");
    EXPECT_EQ(preview_dedupe(t.s.store(), t.table.id, rule)->groups_skipped, 0u);

    // A cloud run that did not list its rows holds the whole table.
    ASSERT_TRUE(put_active_cloud_enrichment_run(
        t.s.store(), ActiveCloudEnrichmentRun{"intent_1", "job_1", "pjc_1", t.table.id, "email",
                                              std::nullopt, "Enrich", 0, 3, 10}));
    const std::string commits = one(t.db(), "SELECT count(*) FROM commits");
    // A local run only takes its groups out of the work, but this run makes both the preview and
    // the removal fail as a whole.
    auto preview_held = preview_dedupe(t.s.store(), t.table.id, rule);
    auto removal_held = dedupe_rows(t.s.store(), t.table.id, rule, false);
    ASSERT_FALSE(preview_held);
    ASSERT_FALSE(removal_held);
    EXPECT_EQ(preview_held.error().label(), "enrichment running");
    EXPECT_EQ(removal_held.error().label(), "enrichment running");
    EXPECT_EQ(one(t.db(), "SELECT count(*) FROM commits"), commits);
}

TEST(DedupeRows, QueuesFillsThenDeletionsAsOneChainAndSamplesIds) {
    DedupeTable t;
    testing::enable_sync(t.db());
    // Three survivors without a name, followed by 100, 100 and 50 named duplicates.
    std::vector<std::pair<std::string, std::string>> input;
    // The survivors go in first and get rec_1000 to rec_1002; the duplicates that hold the names
    // follow, which makes 253 rows.
    for (const auto& [email, copies] :
         std::vector<std::pair<std::string, int>>{{"a@x.io", 100}, {"b@x.io", 100}, {"c@x.io", 50}})
        input.push_back({email, ""});
    for (const auto& [email, copies] :
         std::vector<std::pair<std::string, int>>{{"a@x.io", 100}, {"b@x.io", 100}, {"c@x.io", 50}})
        for (int i = 0; i < copies; ++i) input.push_back({email, "n" + std::to_string(i)});
    t.import(input);
    // Makes the first three rows the oldest, so that they survive and have to be filled.
    testing::exec(t.db(), "UPDATE local_records SET created_at_utc_ms = 10 + position");
    // Removes what was queued so far, so that the listing below starts with the removal's own
    // messages.
    testing::exec(t.db(), "DELETE FROM sync_outbox");
    auto done = dedupe_rows(t.s.store(), t.table.id, {true, {{"email"}}, false}, true);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->rows_deleted, 250u);
    EXPECT_EQ(done->survivors_filled, 3u);
    const std::string& c = done->commit_id;
    // A deletion shows its number of ids, and an upsert, which has no record_ids, shows its first
    // record instead. The fills come first, one message per survivor, then the 250 deletions as
    // 100, 100 and 50. The numbering runs on from _op0 to _op5 across both kinds.
    EXPECT_EQ(rows(t.db(), "SELECT id, json_extract(payload_json, '$.payload.kind'), "
                           "coalesce(json_array_length(payload_json, '$.payload.record_ids'), "
                           "json_extract(payload_json, '$.payload.records[0].record_id')) FROM sync_outbox "
                           "ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{c + "_op0", "upsert_cells", "rec_1000"},
                                                     {c + "_op1", "upsert_cells", "rec_1001"},
                                                     {c + "_op2", "upsert_cells", "rec_1002"},
                                                     {c + "_op3", "delete_records", "100"},
                                                     {c + "_op4", "delete_records", "100"},
                                                     {c + "_op5", "delete_records", "50"}}));
    // 250 rows were deleted, but the commit keeps a sample of 32 ids and the audit event a list of
    // 64 entries.
    EXPECT_EQ(one(t.db(), "SELECT json_array_length(scope_json, '$.record_sample_ids') FROM "
                          "commits WHERE id = '" + c + "'"),
              "32");
    EXPECT_EQ(one(t.db(), "SELECT json_array_length(object_ids_json) FROM audit_events WHERE "
                          "commit_id = '" + c + "'"),
              "64");
}

TEST(FindStoredDuplicates, MatchesIncomingRowsAgainstTheStoredRule) {
    DedupeTable t;
    const auto ids = t.import({{"a@x.io", ""}, {"b@x.io", ""}});
    CellMap incoming{{"email", CellValue::text("A@x.io")}};
    const CellMap* rows_in[] = {&incoming};
    // Without a stored rule the search succeeds and finds nothing, so callers need not check for a
    // rule first.
    auto none = find_stored_duplicates(t.s.store(), t.table.id, rows_in);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->matches.empty());
    t.rule({{"email"}});
    // The rows were stored before the rule and have no keys yet, so the call has to see to the
    // index itself before it can find the match.
    auto found = find_stored_duplicates(t.s.store(), t.table.id, rows_in);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->matches.size(), 1u);
    // The 0 is the index of the incoming row. Under keep oldest that row is also the one to drop.
    EXPECT_EQ(found->matches.begin()->first, 0u);
    EXPECT_EQ(found->dropped, std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace zevadev::storage
