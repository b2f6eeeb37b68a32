// The view tools' guarded store calls: which capability each asks for, whether it signals a
// change after success, how a workspace still opening refuses it, and how a failure becomes
// what the user sees (guidance first, or the display text alone, and the export's whole pair).
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "../cloud_test_store.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/controls/export.hpp"
#include "shell/table/dedupe.hpp"
#include "shell/table/find_replace.hpp"
#include "shell/table/view_query/view_query_apply.hpp"
#include "zevadev/storage/tables/row_commands.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;

// Edit and Preview take the store error's hint when there is one and fall back to its display text
// when there is none, while Layout takes the display text even though a hint exists. An error
// built from a user error pair has just its one sentence, so both kinds give the same text there.
TEST(GuardedCallMessages, EachRuleTurnsAFailureIntoItsText) {
    const auto in_use = model::StorageError::field_in_use({{"fld_a", "Score"}});
    const dr::CommandError with_hint(in_use);
    const dr::CommandError without_hint(model::StorageError::invalid_value("table"));
    const dr::CommandError pair(dr::user_errors::kCloudPreviewReadOnly);
    struct Case {
        const char* name;
        // A reference, so the three errors above are named locals that outlive the table.
        const dr::CommandError& error;
        FieldChangeKind kind;
        std::string text;
    } cases[] = {
        {"guidance, edit", with_hint, FieldChangeKind::Edit, *model::storage_error_hint(in_use)},
        {"guidance, read", with_hint, FieldChangeKind::Preview, *model::storage_error_hint(in_use)},
        {"guidance, display only", with_hint, FieldChangeKind::Layout, with_hint.display()},
        {"no guidance", without_hint, FieldChangeKind::Edit, without_hint.display()},
        {"a pair's sentence", pair, FieldChangeKind::Edit,
         "This workspace is still opening. Changes are available once it has opened."},
        {"a pair's sentence, display only", pair, FieldChangeKind::Layout,
         "This workspace is still opening. Changes are available once it has opened."},
    };
    // Were the hint and the display text equal, the cases above could not tell which of the two
    // had been chosen.
    EXPECT_NE(with_hint.display(), *model::storage_error_hint(in_use));
    for (const auto& c : cases) EXPECT_EQ(field_change_error_text(c.error, c.kind), c.text) << c.name;
}

// The export shows a code and a message together. An invalid value named "export rows" or "export
// size" becomes the one too-large code, while an invalid value with another name, such as "table",
// keeps the code of the general store error mapping. Messages are only checked for being present.
TEST(GuardedCallMessages, TheExportKeepsTheWholePair) {
    struct Case {
        const char* name;
        dr::CommandError error;
        std::string code;
    } cases[] = {
        {"a pair passes", dr::CommandError(dr::user_errors::kCloudPreviewReadOnly),
         "ZEVADEV_CLOUD_PREVIEW_READ_ONLY"},
        {"over the rows", dr::CommandError(model::StorageError::invalid_value("export rows")),
         "ZEVADEV_EXPORT_TOO_LARGE"},
        {"over the bytes", dr::CommandError(model::StorageError::invalid_value("export size")),
         "ZEVADEV_EXPORT_TOO_LARGE"},
        {"another store error", dr::CommandError(model::StorageError::invalid_value("table")),
         std::string(dr::store_error_to_user_error(model::StorageError::invalid_value("table")).code)},
    };
    for (const auto& c : cases) {
        const auto pair = export_error_pair(c.error);
        EXPECT_EQ(pair.code, c.code) << c.name;
        EXPECT_FALSE(pair.message.empty()) << c.name;
    }
}

// One guarded call on the test table; none on success, else the message shown.
using GuardedCall = std::function<std::optional<std::string>(const WorkspaceStoreAccess&,
                                                             const testing::GridTestStore&)>;

// Three rows whose first field holds the same text: duplicates to find and text to replace.
void same_names(testing::GridTestStore& s) {
    // Three equal rows make one group of duplicates with two rows beyond the kept one, and give
    // the replacement of "Same" three cells to change.
    for (int i = 0; i < 3; ++i) {
        std::vector<std::pair<std::string, model::CellValue>> cells{
            {s.table.fields.front().id, model::CellValue::text("Same")}};
        // A failed assertion here returns from this helper only, and the calling test goes on
        // after recording the failure.
        ASSERT_TRUE(storage::add_row(s.store(), s.table.id, cells));
    }
}

// Drops the success value, so calls with different result types fit the one GuardedCall signature.
// The result must convert to bool, and its error must convert to a string.
template <class R>
std::optional<std::string> error_of(const R& result) {
    if (result) return std::nullopt;
    return result.error();
}

// The two flags are expectations and are not passed to the call. The role test combines edits with
// the role, and both the local and the role test compare signals with what happened.
struct CallCase {
    const char* name;
    GuardedCall call;
    bool edits;    // asks for the editing capability
    bool signals;  // signals a change after success
};

// One list serves the three tests below, so a call added here is checked locally, under both roles
// and while opening. Requests are built when a call runs, because the field id comes from the
// store it is given. The lambdas that use the helpers copy them, since they outlive this function
// and references would dangle.
std::vector<CallCase> view_tool_calls() {
    auto field = [](const testing::GridTestStore& s) { return s.table.fields.front().id; };
    auto dedupe = [field](const testing::GridTestStore& s) {
        // Deduplication switched on, with one tier made of the first field alone, and the newest
        // row not preferred.
        return model::TableDedupe{true, {{field(s)}}, false};
    };
    auto find = [field](const testing::GridTestStore& s) {
        // The searched text must stay equal to what same_names writes, or there would be nothing
        // to replace.
        return storage::FindReplaceRequest{field(s), model::FindReplaceSpec{"Same", "Other"}};
    };
    return {
        {"save view query",
         [](const WorkspaceStoreAccess& a, const testing::GridTestStore& s) {
             // This job wraps its result in a struct, so the outcome is taken out first; the other
             // calls hand theirs over directly.
             return error_of(save_view_query_job(a, s.table.id, ViewQuery{}, s.table.fields).outcome);
         },
         false, false},
        {"preview duplicates",
         [=](const WorkspaceStoreAccess& a, const testing::GridTestStore& s) {
             // A preview counts as an editing call here, just like the removal it prepares: a
             // viewer is refused both, and its success signals a change.
             return error_of(run_dedupe_preview(a, s.table.id, dedupe(s)));
         },
         true, true},
        {"remove duplicates",
         [=](const WorkspaceStoreAccess& a, const testing::GridTestStore& s) {
             return error_of(run_dedupe_rows(a, s.table.id, dedupe(s)));
         },
         true, true},
        {"preview find and replace",
         [=](const WorkspaceStoreAccess& a, const testing::GridTestStore& s) {
             return error_of(run_find_replace_preview(a, s.table.id, find(s)));
         },
         true, true},
        {"find and replace",
         [=](const WorkspaceStoreAccess& a, const testing::GridTestStore& s) {
             return error_of(run_find_replace_cells(a, s.table.id, find(s)));
         },
         true, true},
        {"store deduplication settings",
         [=](const WorkspaceStoreAccess& a, const testing::GridTestStore& s) {
             return error_of(run_set_table_dedupe(a, s.table.id, dedupe(s)));
         },
         true, true},
        {"index batch",
         [](const WorkspaceStoreAccess& a, const testing::GridTestStore& s) {
             // Needs no editing capability and signals nothing, so a viewer can run it too.
             return error_of(run_dedupe_index_batch(a, s.table.id));
         },
         false, false},
        {"load deduplication settings",
         [](const WorkspaceStoreAccess& a, const testing::GridTestStore& s) {
             return error_of(run_load_dedupe_keys(a, s.table.id));
         },
         false, false},
    };
}

TEST(GuardedCalls, ALocalWorkspaceRunsEveryCallAndSignalsOnlyChanges) {
    for (const auto& c : view_tool_calls()) {
        SCOPED_TRACE(c.name);
        // Each call gets a new store, so rows removed or replaced by one call cannot alter what
        // the next one finds.
        auto made = testing::make_grid_test_store(0);
        ASSERT_TRUE(made.has_value()) << made.error();
        auto& s = **made;
        same_names(s);
        int changes = 0;
        // Hooked up after the rows are added, so the count covers the call alone.
        s.workspace.on_change = [&] { ++changes; };
        const auto error = c.call(local_store_access(s.workspace, s.access), s);
        EXPECT_EQ(error, std::nullopt);
        // Exactly one signal is expected from a changing call; a second one for the same change
        // would fail as well.
        EXPECT_EQ(changes, c.signals ? 1 : 0);
    }
}

// Runs eight calls under two roles. An editor passes all eight; a viewer passes the three that do
// not edit and gets the refusal sentence for the other five.
TEST(GuardedCalls, TheRoleFenceAsksEachCallsCapabilityAndSignalsOnlyChanges) {
    const std::string refused =
        "This workspace role cannot make that change. Ask an admin for edit access.";
    for (const char* role : {"editor", "viewer"}) {
        for (const auto& c : view_tool_calls()) {
            SCOPED_TRACE(std::string(role) + ": " + c.name);
            auto cloud = testing::cloud_store(0, role);
            ASSERT_TRUE(cloud.s);
            testing::serve_role_policy(cloud);
            same_names(*cloud.s);
            // For a viewer, "remove duplicates" has edits set and is refused, while "index batch"
            // has it unset and runs.
            const bool allowed = std::string(role) == "editor" || !c.edits;
            const auto error = c.call(cloud.fenced(), *cloud.s);
            EXPECT_EQ(error, allowed ? std::nullopt : std::optional<std::string>(refused));
            // The wake flag must stay unset in two situations: after a refusal, and after an
            // allowed call that changes nothing.
            EXPECT_EQ(cloud.wake->is_set(), allowed && c.signals);
        }
    }
}

// The edits flag plays no part here, as calls that a viewer may run are refused too. No rows are
// added, because the same sentence is expected whatever the table holds.
TEST(GuardedCalls, AWorkspaceStillOpeningRefusesEveryCall) {
    for (const auto& c : view_tool_calls()) {
        SCOPED_TRACE(c.name);
        auto made = testing::make_grid_test_store(0);
        ASSERT_TRUE(made.has_value()) << made.error();
        auto& s = **made;
        EXPECT_EQ(c.call(PreviewStoreAccess{s.workspace.writer}, s),
                  "This workspace is still opening. Changes are available once it has opened.");
    }
}

}  // namespace
}  // namespace zevadev::app
