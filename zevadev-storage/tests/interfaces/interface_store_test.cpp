// The dashboard store on a real encrypted workspace: saves under revision, the two limits,
// load problems, sync queueing and what a failure or a table deletion leaves behind.

#include "zevadev/storage/interfaces/interface_store.hpp"

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"
#include "zevadev/query/interface_json.hpp"
#include "zevadev/storage/surface_reads.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using query::Interface;
using query::InterfaceBlock;
using query::InterfaceBlockContent;
using testing::EncryptedStore;
using testing::one;

// Gives each test its own encrypted store. The accessors go through db_ on every call instead of
// keeping a handle, so they follow along when a test reopens the store or puts a new one in its
// place.
class InterfaceStoreTest : public ::testing::Test {
protected:
    StoreHandle& store() { return db_->store(); }
    sqlite3* db() { return db_->store().connection(); }
    std::string ws() { return store().workspace_id(); }

    // Prepares a new commit row for each call, since every save or delete in these tests is passed
    // one of its own. Refused operations get one too, so a refusal cannot be blamed on a missing
    // commit.
    CommitRow commit(std::string message = "Save dashboard") {
        auto c = prepare_desktop_commit(store(), false, std::move(message),
                                        CommitKind::view_changed, {}, {}, false);
        EXPECT_TRUE(c.has_value());
        return *c;
    }

    // The smallest dashboard the tests save: one page and no blocks. Calls with the same id on the
    // same store give equal definitions, and tests rely on this when they recompute an expected
    // text or revision from a second call.
    Interface dashboard(std::string id = "iface_1") {
        Interface i;
        i.id = std::move(id);
        i.workspace_id = ws();
        i.name = "Sales";
        query::InterfacePage page;
        page.id = "page_1";
        page.name = "Overview";
        i.pages.push_back(page);
        return i;
    }

    // Builds a chart whose link to a table is its query source, the reference that breaks when the
    // table is deleted. Position and layout keep their defaults, so a caller that needs a certain
    // position sets it afterwards.
    static InterfaceBlock chart_on(const std::string& table_id, std::string id) {
        InterfaceBlock b;
        b.id = std::move(id);
        b.title = "Chart";
        InterfaceBlockContent::Chart chart;
        chart.query.source.table_id = table_id;
        query::Metric rows;
        rows.label = "Rows";
        chart.query.metrics.push_back(rows);
        b.content.v = chart;
        return b;
    }

    // The result is text, so callers compare it with "0" or "1". SQL cannot bind a table name as a
    // parameter, which is why it is joined into the statement; callers pass literals.
    std::string count(const std::string& table) {
        return one(db(), "SELECT count(*) FROM " + table);
    }

    // Held by pointer so that the sync test can swap in a fresh store for each of its cases.
    std::unique_ptr<EncryptedStore> db_ = std::make_unique<EncryptedStore>();
};

TEST_F(InterfaceStoreTest, CreateUpdateDeleteUnderRevision) {
    const Interface created = dashboard();
    // A revision claims that a row already exists. Nothing is stored under this id yet, so even a
    // first save is refused when it brings one.
    auto refused_create = save_interface(store(), ws(), created, "\"i_x\"", commit());
    EXPECT_EQ(refused_create.error(), StorageError::invalid_value("interface revision"));

    auto saved = save_interface(store(), ws(), created, std::nullopt, commit());
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // The revision is derived from the definition itself, so it can be computed from the object
    // without reading the store.
    EXPECT_EQ(saved->revision, query::interface_revision(created).value());
    EXPECT_TRUE(saved->problems.empty());

    // The row is the writer's text, its columns repeat the definition.
    EXPECT_EQ(one(db(), "SELECT definition_json FROM local_interfaces"),
              query::write_interface_text(created).value());
    EXPECT_EQ(one(db(), "SELECT name FROM local_interfaces"), "Sales");

    Interface renamed = created;
    renamed.name = "Revenue";
    // Leaving the revision out means "create", so it is refused once the row exists. Without this
    // rule a second create would silently overwrite the first dashboard.
    EXPECT_EQ(save_interface(store(), ws(), renamed, std::nullopt, commit()).error(),
              StorageError::invalid_value("interface revision"));
    EXPECT_EQ(save_interface(store(), ws(), renamed, "\"i_stale\"", commit()).error(),
              StorageError::invalid_value("interface revision"));
    auto updated = save_interface(store(), ws(), renamed, saved->revision, commit());
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_NE(updated->revision, saved->revision);
    EXPECT_EQ(one(db(), "SELECT name FROM local_interfaces"), "Revenue");

    // Reopening makes the load below read what was really persisted. The same revision afterwards
    // also shows that the definition survives writing and reading unchanged.
    db_->reopen();
    auto loaded = load_interface_checked(store(), ws(), "iface_1");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->revision, updated->revision);
    EXPECT_EQ(loaded->interface.name, "Revenue");

    // One block added under the revision, then refused under the old one.
    InterfaceBlock note;
    note.id = "block_n";
    note.title = "Note";
    note.content.v = InterfaceBlockContent::Text{"Hello"};
    // A block change names the page and carries a list of edits, and is held to the same revision
    // rule as a full save. The note has no layout when it is sent, but the returned block has one.
    auto changed = save_interface_block_change(store(), ws(), "iface_1", "page_1",
                                               {query::BlockChange::Add{note}},
                                               updated->revision, commit());
    ASSERT_TRUE(changed.has_value()) << changed.error();
    ASSERT_EQ(changed->interface.pages[0].blocks.size(), 1u);
    EXPECT_TRUE(changed->interface.pages[0].blocks[0].layout.has_value());
    // The added block moved the revision on, so the one from before it is now stale. The next call
    // has the current revision and fails on the page instead, which keeps the two refusals apart.
    EXPECT_EQ(save_interface_block_change(store(), ws(), "iface_1", "page_1",
                                          {query::BlockChange::Remove{"block_n"}},
                                          updated->revision, commit())
                  .error(),
              StorageError::invalid_value("interface revision"));
    EXPECT_EQ(save_interface_block_change(store(), ws(), "iface_1", "page_x",
                                          {query::BlockChange::Remove{"block_n"}},
                                          changed->revision, commit())
                  .error(),
              StorageError::invalid_value("interface page"));
    // Carries the newest revision forward; the delete further down would be refused with the one
    // from before the block was added.
    updated = std::move(changed);

    EXPECT_EQ(delete_stored_interface(store(), ws(), "iface_1", saved->revision, commit()).error(),
              StorageError::invalid_value("interface revision"));
    ASSERT_TRUE(
        delete_stored_interface(store(), ws(), "iface_1", updated->revision, commit()).has_value());
    EXPECT_EQ(count("local_interfaces"), "0");
    // A repeated delete is answered as a revision mismatch, because no row is left that the
    // revision could agree with. Loading the same id reports the interface itself.
    EXPECT_EQ(delete_stored_interface(store(), ws(), "iface_1", updated->revision, commit()).error(),
              StorageError::invalid_value("interface revision"));
    EXPECT_EQ(load_interface_checked(store(), ws(), "iface_1").error(),
              StorageError::invalid_value("interface"));
}

TEST_F(InterfaceStoreTest, RefusedArguments) {
    Interface other = dashboard();
    other.workspace_id = "someone_else";
    Interface scoped = dashboard();
    scoped.table_id = "tbl_missing";
    struct Case {
        const char* name;
        std::expected<LoadedInterface, StorageError> result;
        StorageError error;
    };
    // The store calls run while this array is being built, so the loop below just compares results
    // already obtained. A space and a tab both count as blank, and a blank id is an empty_value
    // error, while a filled but wrong one is invalid_value.
    const Case cases[] = {
        {"blank workspace", load_interface_checked(store(), " ", "iface_1"),
         StorageError::empty_value("project")},
        {"blank interface", load_interface_checked(store(), ws(), "\t"),
         StorageError::empty_value("interface")},
        {"other workspace", save_interface(store(), ws(), other, std::nullopt, commit()),
         StorageError::invalid_value("interface workspace")},
        {"table not here", save_interface(store(), ws(), scoped, std::nullopt, commit()),
         StorageError::invalid_value("table")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error(), c.error);
    }
    // Two of the cases were saves, and neither may leave a row behind.
    EXPECT_EQ(count("local_interfaces"), "0");
}

TEST_F(InterfaceStoreTest, LimitsOfCountAndSize) {
    // Fills the workspace to its limit of 200 with direct inserts. The count looks at rows, not at
    // what they contain, so an empty object is enough as the definition.
    for (int n = 0; n < 200; ++n)
        testing::exec(db(), "INSERT INTO local_interfaces (id, workspace_id, name, "
                            "definition_json, created_at_utc_ms, updated_at_utc_ms) VALUES "
                            "('iface_" + std::to_string(n) + "', '" + ws() + "', 'n', '{}', 1, 1)");
    EXPECT_EQ(save_interface(store(), ws(), dashboard("iface_new"), std::nullopt, commit()).error(),
              StorageError::invalid_value("interface count"));
    // One of the 200 is replaced (its stored text is no definition, so no token is needed).
    ASSERT_TRUE(delete_stored_interface(store(), ws(), "iface_7", "", commit()).has_value());
    // The deletion brought the count to 199, so this save makes it 200 again and the next new id
    // is refused.
    ASSERT_TRUE(save_interface(store(), ws(), dashboard("iface_new"), std::nullopt, commit()));
    EXPECT_EQ(save_interface(store(), ws(), dashboard("iface_more"), std::nullopt, commit()).error(),
              StorageError::invalid_value("interface count"));
    testing::exec(db(), "DELETE FROM local_interfaces");

    // Three text blocks (each within its own 16,384 bytes) padded so the whole definition is
    // exactly the limit.
    Interface big = dashboard();
    for (int k = 0; k < 3; ++k) {
        InterfaceBlock text;
        text.id = "block_" + std::to_string(k);
        text.title = "T";
        text.position = k;
        text.content.v = InterfaceBlockContent::Text{""};
        big.pages[0].blocks.push_back(text);
    }
    // Spreads total characters over the blocks from the first on, at most 16,000 each: 40,000
    // would become 16,000, 16,000 and 8,000. Three blocks take up to 48,000. Each x is one byte in
    // the JSON text, so the definition grows by exactly total bytes.
    auto pad = [&](std::size_t total) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t share = std::min<std::size_t>(total, 16'000);
            std::get<InterfaceBlockContent::Text>(big.pages[0].blocks[k].content.v).text =
                std::string(share, 'x');
            total -= share;
        }
    };
    // Copied while the texts are still empty, so base is the size of everything around them. What
    // remains up to the limit is the padding.
    Interface empty = big;
    const std::size_t base = query::write_interface_text(empty).value().size();
    // One byte over the limit is tried first. The refused save leaves no row, so the save at the
    // exact limit can still be a create without a revision.
    pad(kMaxInterfaceJsonBytes - base + 1);
    EXPECT_EQ(save_interface(store(), ws(), big, std::nullopt, commit()).error(),
              StorageError::invalid_value("interface json"));
    pad(kMaxInterfaceJsonBytes - base);
    ASSERT_EQ(query::write_interface_text(big).value().size(), kMaxInterfaceJsonBytes);
    EXPECT_TRUE(save_interface(store(), ws(), big, std::nullopt, commit()).has_value());
}

TEST_F(InterfaceStoreTest, ProblemsInPageThenBlockOrder) {
    const auto kept = testing::make_table(store(), "Kept");
    const auto gone = testing::make_table(store(), "Gone");
    Interface i = dashboard();
    i.pages[0].blocks.push_back(chart_on(gone.id, "block_1"));
    i.pages[0].blocks.push_back(chart_on(kept.id, "block_2"));
    InterfaceBlock odd;
    odd.id = "block_3";
    odd.title = "Map";
    // The content keeps the block's raw JSON, so a kind this code does not know can be written
    // back. Its id, title and position repeat those of the block.
    odd.content.v = InterfaceBlockContent::Unsupported{
        *platform::json::parse(R"({"kind":"map","id":"block_3","title":"Map","position":0})")};
    i.pages[0].blocks.push_back(odd);
    query::InterfacePage second;
    second.id = "page_2";
    second.name = "More";
    InterfaceBlock table;
    table.id = "block_4";
    table.title = "Rows";
    query::TableBlockSource source;
    source.table_id = gone.id;
    table.content.v = InterfaceBlockContent::Table{source};
    second.blocks.push_back(table);
    second.blocks.push_back(chart_on(gone.id, "block_5"));
    i.pages.push_back(second);
    // A save never adds an unsupported block: it is stored as a newer version would write it.
    testing::exec(db(), "INSERT INTO local_interfaces (id, workspace_id, name, definition_json, "
                        "created_at_utc_ms, updated_at_utc_ms) VALUES ('iface_1', '" + ws() +
                            "', 'Sales', '" + query::write_interface_text(i).value() + "', 1, 1)");
    // The definition must be readable while both tables exist; otherwise the problems found after
    // the deletion would prove nothing.
    ASSERT_TRUE(load_interface_checked(store(), ws(), "iface_1").has_value());

    auto removed = remove_table(store(), gone.id);
    ASSERT_TRUE(removed.has_value()) << removed.error();

    auto loaded = load_interface_checked(store(), ws(), "iface_1");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // block_2 is missing from the list because its table was kept. block_3 is listed for its kind,
    // whatever happens to the tables, and its place between the others shows that problems follow
    // the order of the blocks and are not grouped by cause.
    const std::vector<BlockProblem> expected = {
        {"page_1", "block_1", "table was deleted"},
        {"page_1", "block_3", "block type is not supported by this version"},
        {"page_2", "block_4", "table was deleted"},
        {"page_2", "block_5", "table was deleted"},
    };
    EXPECT_EQ(loaded->problems, expected);
    // The unsupported block stays in the definition.
    EXPECT_EQ(loaded->interface.pages[0].blocks.size(), 3u);

    // Blocks that lost their table do not hold up other edits: the unchanged ones keep their
    // problem, while a new block on the missing table is refused.
    Interface renamed = loaded->interface;
    // Touches a page name and no block, so the save has to accept three charts or tables without
    // their table and one unsupported block as they are.
    renamed.pages[1].name = "Renamed";
    auto saved = save_interface(store(), ws(), renamed, loaded->revision, commit());
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->problems, expected);
    // Starts from the definition just saved and passes its revision, so the new block is the one
    // difference and the refusal must come from its table.
    Interface added = saved->interface;
    added.pages[1].blocks.push_back(chart_on(gone.id, "block_6"));
    added.pages[1].blocks.back().position = 2;
    EXPECT_EQ(save_interface(store(), ws(), added, saved->revision, commit()).error(),
              StorageError::invalid_value("table"));
}

TEST_F(InterfaceStoreTest, SyncQueueingAndFailureLeavesNothing) {
    struct Case {
        const char* name;
        const char* mode;  // nullptr: no sync state
        const char* outbox;
    };
    // The order matters: the loop leaves the store of the last case in db_, and the rest of the
    // test needs that one, with its single queued operation.
    const Case cases[] = {
        {"no sync state", nullptr, "0"},
        {"local only", "local_only", "0"},
        {"cloud primary", "cloud_primary", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps rows and sync state from carrying over. The dashboard is
        // built after this, because it takes its workspace id from the open store.
        db_ = std::make_unique<EncryptedStore>();
        if (c.mode) testing::enable_sync(db(), c.mode);
        auto saved = save_interface(store(), ws(), dashboard(), std::nullopt, commit());
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ(count("local_interfaces"), "1");
        EXPECT_EQ(count("sync_outbox"), c.outbox);
    }
    const std::string payload = one(db(), "SELECT payload_json FROM sync_outbox");
    auto op = platform::json::parse(payload);
    ASSERT_TRUE(op.has_value());
    const auto* body = op->find("payload");
    ASSERT_NE(body, nullptr) << payload;
    EXPECT_EQ(body->find("kind")->as_string(), "upsert_interface");
    // The queued operation carries the whole definition, not a difference. In compact form it must
    // equal the writer's text, so both sides hold the same bytes.
    EXPECT_EQ(platform::json::to_compact(*body->find("interface")),
              query::write_interface_text(dashboard()).value());

    // The outbox refuses the next row: the row, the commit list and the outbox stay as they were.
    const std::string commits = count("commits");
    const std::string before = one(db(), "SELECT definition_json FROM local_interfaces");
    // Makes the outbox insert fail inside the save. A save that wrote its row or commit outside
    // the same transaction would leave one of them behind, and the counts below would show it.
    testing::exec(db(), "CREATE TRIGGER refuse BEFORE INSERT ON sync_outbox BEGIN "
                        "SELECT RAISE(ABORT, 'refused'); END");
    Interface renamed = dashboard();
    renamed.name = "Renamed";
    // Passes the revision that is really stored, so the save gets past the revision check and
    // fails at the trigger.
    auto failed = save_interface(store(), ws(), renamed,
                                 query::interface_revision(dashboard()).value(), commit());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(one(db(), "SELECT definition_json FROM local_interfaces"), before);
    EXPECT_EQ(count("commits"), commits);
    EXPECT_EQ(count("sync_outbox"), "1");
}

TEST_F(InterfaceStoreTest, TableDeletionTakesItsDashboards) {
    const auto table = testing::make_table(store(), "Leads");
    // iface_t belongs to the table, while iface_w, saved next, has no table and so must outlive
    // its deletion.
    Interface scoped = dashboard("iface_t");
    scoped.table_id = table.id;
    ASSERT_TRUE(save_interface(store(), ws(), scoped, std::nullopt, commit()).has_value());
    ASSERT_TRUE(save_interface(store(), ws(), dashboard("iface_w"), std::nullopt, commit()));

    auto listed = list_interface_summaries(store(), table.id);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].id, "iface_t");
    // A blank table id is an error and is not treated as "no filter"; otherwise a caller with an
    // empty id would receive every dashboard.
    EXPECT_EQ(list_interface_summaries(store(), std::string_view(" ")).error(),
              StorageError::empty_value("table"));

    ASSERT_TRUE(remove_table(store(), table.id).has_value());
    // Without a table id the list covers the whole store, so one remaining entry shows that the
    // scoped dashboard is gone and the other was not touched.
    auto all = list_interface_summaries(store());
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].id, "iface_w");
}

TEST_F(InterfaceStoreTest, UnreadableDefinitions) {
    testing::exec(db(), "INSERT INTO local_interfaces (id, workspace_id, name, definition_json, "
                        "created_at_utc_ms, updated_at_utc_ms) VALUES ('iface_new', '" + ws() +
                            "', 'From later', '{\"id\":\"iface_new\",\"pages\":3}', 1, 1)");
    // The stored text is valid JSON, but its pages member is a number, so it is no definition. The
    // full load reports this as a storage failure, while the outline reader calls the interface
    // invalid; callers must expect both.
    EXPECT_EQ(load_interface_checked(store(), ws(), "iface_new").error(),
              StorageError::storage_failed());
    EXPECT_EQ(read_interface_outline(store(), "iface_new").error(),
              StorageError::invalid_value("interface"));
    // A definition that cannot be read can still be deleted, with an empty revision, so such a row
    // does not stay in the workspace for good.
    ASSERT_TRUE(delete_stored_interface(store(), ws(), "iface_new", "", commit()).has_value());
    EXPECT_EQ(count("local_interfaces"), "0");

    // A readable one gives its outline through the same reader.
    Interface two = dashboard();
    query::InterfacePage second;
    second.id = "page_2";
    second.name = "Leads";
    second.position = 1;
    two.pages.push_back(second);
    ASSERT_TRUE(save_interface(store(), ws(), two, std::nullopt, commit()).has_value());
    auto outline = read_interface_outline(store(), "iface_1");
    ASSERT_TRUE(outline.has_value()) << outline.error();
    // The outline lists the pages with id and name in their stored order, here page_1 at position
    // 0 and page_2 at position 1.
    ASSERT_EQ(outline->pages.size(), 2u);
    EXPECT_EQ(outline->pages[1].id, "page_2");
    EXPECT_EQ(outline->pages[1].name, "Leads");
}

}  // namespace
}  // namespace zevadev::storage
