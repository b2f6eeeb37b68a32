/*
 * Checks table creation at two levels: the job that writes a table to the store, and the quick
 * create flow that then has the shell open the table and start its rename. FakeHost stands in for
 * the shell; its callbacks, apart from the generation getter, write into one list, so the tests
 * pin the order of the requests too. The full flow works through the executors and is checked
 * after run_until_idle, while apply_table_create_result is called directly where a test has to
 * choose the generation.
 */
#include "shell/table/quick_create.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../edit/edit_test_store.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

// Searches the table list returned with the result, so a name coming back also shows that the list
// holds the new table. An id missing from it gives an empty string.
std::string name_of(const TableCreateResult& r) {
    auto it = std::find_if(r.tables.begin(), r.tables.end(),
                           [&](const auto& t) { return t.id == r.table_id; });
    return it == r.tables.end() ? std::string() : it->name;
}

TEST(TableCreateJob, TheStoreNamesAnUnnamedTable) {
    testing::EditTestStore s;  // holds "People"
    for (const char* name : {"Leads", "Deals"})
        ASSERT_TRUE(run_table_create_job(local_store_access(s.workspace, s.access), name).has_value());
    struct Case {
        const char* name;
        std::string typed;
        std::string stored;
    };
    // The cases share one store and their order fixes the numbers: People, Leads and Deals are
    // three tables, so the first unnamed one is Table 4, and that one makes the next Table 5.
    const std::vector<Case> cases = {
        {"empty", "", "Table 4"},
        {"only spaces", "   ", "Table 5"},
        {"eighty bytes", std::string(80, 'x'), std::string(80, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto created = run_table_create_job(local_store_access(s.workspace, s.access), c.typed);
        ASSERT_TRUE(created.has_value()) << created.error();
        EXPECT_EQ(name_of(*created), c.stored);
        EXPECT_EQ(s.query_text("SELECT count(*) FROM local_fields WHERE table_id = '" +
                               created->table_id + "' AND label = 'Name'"),
                  "1");
    }
    const std::string before = s.query_text("SELECT count(*) FROM local_tables");
    auto too_long = run_table_create_job(local_store_access(s.workspace, s.access), std::string(81, 'x'));
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), "invalid table name");
    // An empty name was accepted above, so this refusal comes from the kind of access, not the
    // name.
    auto preview = run_table_create_job(PreviewStoreAccess{}, "");
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error(),
              "This workspace is still opening. Changes are available once it has opened.");
    EXPECT_EQ(s.query_text("SELECT count(*) FROM local_tables"), before);
}

// Records what the quick create asked of the shell, in order.
struct FakeHost {
    std::uint64_t generation = 4;
    std::vector<std::string> calls;
    std::vector<std::string> list;  // table ids the shell knows

    // The callbacks capture this, so the FakeHost must stay alive and in place while a returned
    // host is in use.
    QuickCreateHost host() {
        QuickCreateHost h;
        h.end_inline_edit = [this] { calls.push_back("end-edit"); };
        h.table_list_generation = [this] { return generation; };
        h.set_action_error = [this](std::optional<std::string> e) {
            calls.push_back(e ? "error:" + *e : "clear-error");
        };
        h.install_tables_and_open = [this](std::vector<storage::TableListEntry> tables,
                                           const std::string& id) {
            list.clear();
            for (const auto& t : tables) list.push_back(t.id);
            calls.push_back("install-open:" + id);
        };
        // Leaves list as it was, like a reload still under way, so a rename asked for right after
        // it is recorded as no-rename.
        h.reload_tables_then_open = [this](const std::string& id) {
            calls.push_back("reload-open:" + id);
        };
        h.begin_table_rename = [this](const std::string& id) {
            const bool known = std::find(list.begin(), list.end(), id) != list.end();
            calls.push_back(known ? "rename:" + id : "no-rename");
        };
        h.redraw = [this] { calls.push_back("redraw"); };
        return h;
    }
};

TEST(QuickCreate, OpensTheNewTableAndStartsItsRename) {
    ui::TestHarness h;
    testing::EditTestStore s;
    FakeHost fake;
    quick_create_table(h.app().executors(), local_store_access(s.workspace, s.access), fake.host());
    h.run_until_idle();
    ASSERT_EQ(fake.calls.size(), 5u);
    const std::string id = fake.calls[2].substr(std::string("install-open:").size());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"end-edit", "clear-error", "install-open:" + id,
                                                    "rename:" + id, "redraw"}));
    EXPECT_EQ(s.query_text("SELECT name FROM local_tables WHERE id = '" + id + "'"), "Table 2");
}

TEST(QuickCreate, AListChangedMeanwhileIsReloadedAndTheRenameWaits) {
    FakeHost fake;
    TableCreateResult result{{{"table_new", "Table 2", 1, 0, false}}, "table_new"};
    // Generation 3 is behind the fake's 4, so the tables in the result are not installed over a
    // list that has since changed; the shell is told to reload instead.
    apply_table_create_result(fake.host(), 3, result);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"clear-error", "reload-open:table_new",
                                                    "no-rename", "redraw"}));
    fake.calls.clear();
    apply_table_create_result(fake.host(), 4, std::unexpected(std::string("Sign in required.")));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"error:Sign in required.", "redraw"}));

    // Without an open workspace nothing happens at all.
    ui::TestHarness h;
    fake.calls.clear();
    quick_create_table(h.app().executors(), std::monostate{}, fake.host());
    h.run_until_idle();
    EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace zevadev::app
