/*
 * Runs edits of an existing waterfall against an encrypted store and checks what ends up in it:
 * step order, labels, run conditions, view columns, commits and reorder markers. The fixture
 * creates one waterfall, its edit() helper builds a request aimed at that waterfall's result
 * column, and apply_waterfall_edit returns either the new group with a commit id or an error. The
 * tests then look past the returned value, reading fields back through the store or rows through
 * SQL. The last test drives list_waterfall_reorder_markers alone, over metadata rows inserted by
 * hand.
 */
#include "zevadev/storage/tables/waterfall_edits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "table_store_fixture.hpp"
#include "waterfall_pack_fixture.hpp"
#include "zevadev/storage/tables/view_columns.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using testing::exec;
using testing::one;
using testing::rows;
using O = OutcomeClass;
using Rows = std::vector<std::vector<std::string>>;
using Existing = WaterfallEdit::ExistingStep;

// Domain, then a waterfall of hunter and prospeo with the result column "Work email".
class WaterfallEdits : public ::testing::Test {
public:
    // The waterfall's domain input is bound to the id "field_domain", so the table needs a column
    // with exactly that id before the waterfall is created. The group kept here is the state
    // before an edit, and the tests take the old step ids from it.
    void SetUp() override {
        table = testing::make_table(s.store(), "T",
                                    {Field{"field_domain", "domain", "Domain", FieldType::text()}});
        auto created =
            create_pack_waterfall(s.store(), table.id, testing::request({"hunter", "prospeo"}));
        ASSERT_TRUE(created) << created.error();
        group = created->group;
    }
    // The steps given are the whole new list in order: an existing step that is left out is
    // dropped from the waterfall.
    WaterfallEditRequest edit(std::vector<WaterfallEdit::Step> steps) {
        WaterfallEditRequest out{group.result_field_id, {}};
        out.edit.steps = std::move(steps);
        return out;
    }
    WaterfallStepSpec new_step(const char* provider) {
        return {provider, "find_email", std::nullopt, std::nullopt, CredentialChoice::own_key};
    }
    // Loads the table again on each call, so a test sees the committed columns; the table member
    // dates from before the waterfall was created.
    std::vector<Field> fields() { return load_table(s.store(), table.id).value()->fields; }
    // Gives nothing both for an unknown id and for a step without a condition. A known id must
    // belong to an enrichment column, since its enrichment config is read without asking for the
    // type first.
    std::optional<std::string> condition_of(const std::string& id) {
        for (const auto& field : fields()) {
            if (field.id != id) continue;
            const auto& config = field.field_type.enrichment_config();
            if (config.run_condition) return config.run_condition->expression;
        }
        return std::nullopt;
    }
    // Members are built in declaration order and destroyed in reverse, so the catalog is there
    // before the store opens and outlives it.
    testing::PackCatalog catalog;
    testing::EncryptedStore s;
    TableDefinition table;
    WaterfallGroup group;
};

TEST_F(WaterfallEdits, ReorderAddAndDropStepsInOneCommit) {
    const std::string a = group.step_field_ids[0], b = group.step_field_ids[1];
    // From [a, b] to [b, dropcontact]: b moves to the front, a is dropped and a new step takes
    // second place, all in one request.
    auto request = edit({Existing{b}, new_step("dropcontact")});
    request.edit.label = "Email";
    request.edit.run_condition = std::string(" NOT(ISBLANK({field_domain})) ");
    auto done = apply_waterfall_edit(s.store(), table.id, request);
    ASSERT_TRUE(done) << done.error();
    // Reopening first makes the checks below rest on what was stored.
    s.reopen();

    auto groups = waterfall_groups_of_fields(fields());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], done->group);
    ASSERT_EQ(done->group.step_field_ids.size(), 2u);
    EXPECT_EQ(done->group.step_field_ids[0], b);
    // The message takes the capability's name from the pack, "Email Finder", not the waterfall's
    // old or new label.
    EXPECT_EQ(one(s.db(), "SELECT message FROM commits WHERE id = '" + done->commit_id + "'"),
              "Edit Email Finder waterfall");
    // The waterfall's condition lives on the first step; the dropped step keeps none.
    EXPECT_EQ(condition_of(b), "NOT(ISBLANK({field_domain}))");
    EXPECT_FALSE(condition_of(a));
    // A step's label is the waterfall's label plus the provider's display name from the pack, so
    // renaming to "Email" also renames the kept step to "Email · P prospeo". Ordering by position
    // shows the step still stands before the result.
    EXPECT_EQ(rows(s.db(), "SELECT label FROM local_fields WHERE id IN ('" + b + "', '" +
                               group.result_field_id + "') ORDER BY position"),
              (Rows{{"Email · P prospeo"}, {"Email"}}));
}

TEST_F(WaterfallEdits, SwappedStepsSwapTheirColumns) {
    const std::string a = group.step_field_ids[0], b = group.step_field_ids[1];
    auto done = apply_waterfall_edit(s.store(), table.id, edit({Existing{b}, Existing{a}}));
    ASSERT_TRUE(done) << done.error();
    auto columns =
        load_view_columns_or_default(s.db(), table.id, default_view_id(table.id)).value();
    // A field without a column in this view gives -1.
    auto place = [&](const std::string& id) {
        for (const auto& column : columns)
            if (column.field_id == id) return column.position;
        return std::int64_t{-1};
    };
    EXPECT_LT(place("field_domain"), place(b));
    EXPECT_LT(place(b), place(a));
    EXPECT_LT(place(a), place(group.result_field_id));
    // Guards belong to the place in the order, not to the column. As second step b waited for a;
    // now it runs first without a condition, and a has one instead.
    EXPECT_EQ(condition_of(b), std::nullopt);
    EXPECT_TRUE(condition_of(a));
}

TEST_F(WaterfallEdits, RunConditionsAndAcceptLists) {
    const std::string a = group.step_field_ids[0], b = group.step_field_ids[1];
    auto own = edit({Existing{a}, Existing{b}});
    // The result is computed from the steps, so a condition that reads it would make the steps
    // depend on their own outcome.
    own.edit.run_condition = "ISBLANK({" + group.result_field_id + "})";
    auto refused = apply_waterfall_edit(s.store(), table.id, own);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              StorageError::invalid_argument(std::string("run_condition"),
                                             "a waterfall's run condition cannot read the "
                                             "waterfall's own columns"));

    auto cleared = edit({Existing{a}, Existing{b}});
    // A condition of nothing but spaces counts as no condition rather than as an error, so the
    // first step ends up with none.
    cleared.edit.run_condition = std::string("   ");
    cleared.edit.strict = true;
    auto done = apply_waterfall_edit(s.store(), table.id, cleared);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(condition_of(a));
    EXPECT_TRUE(done->group.valid_only);
    // The parentheses matter: they make two accept lists, one for each step, both holding just
    // valid.
    EXPECT_EQ(done->group.step_accept, (std::vector<AcceptList>(2, AcceptList{O::valid})));
}

TEST_F(WaterfallEdits, CloudEditsMarkReordersAndTakeManagedKeys) {
    const std::string a = group.step_field_ids[0], b = group.step_field_ids[1];
    auto marker = [&] {
        return one(s.db(),
                   "SELECT value FROM storage_metadata WHERE key = 'cloud_waterfall_reordered:" +
                       table.id + ":" + group.result_field_id + "'");
    };
    // The providers for which managed keys may be chosen. The local tests leave this argument out.
    const std::vector<std::string> managed{"hunter"};
    auto request = edit({Existing{a}, Existing{b}, new_step("dropcontact")});
    // Only step a moves to a managed key; the other two stay on their own keys. One managed step
    // is enough to make a credit cap per row compulsory.
    request.edit.key_choices[a] = {CredentialChoice::managed, std::nullopt};
    auto uncapped = apply_waterfall_edit(s.store(), table.id, request, managed);
    ASSERT_FALSE(uncapped);
    EXPECT_EQ(uncapped.error(), StorageError::invalid_argument(std::string("max_credits_per_row"),
                                                               "max_credits_per_row_required"));
    request.edit.max_credits_per_row = 90;
    auto kept_order = apply_waterfall_edit(s.store(), table.id, request, managed);
    ASSERT_TRUE(kept_order) << kept_order.error();
    // Adding a step at the end leaves a before b, so it does not count as a reorder.
    EXPECT_EQ(marker(), "<none>");
    // The copy is kept in a variable because fields() returns a new vector each time, and the
    // iterators below must come from one vector that stays alive.
    const auto loaded = fields();
    auto step_a =
        std::find_if(loaded.begin(), loaded.end(), [&](const Field& f) { return f.id == a; });
    ASSERT_NE(step_a, loaded.end());
    const auto& config = step_a->field_type.enrichment_config();
    EXPECT_EQ(config.credential_source, model::CredentialSource::Managed);
    EXPECT_EQ(config.max_credits_per_row, model::CreditPrice{90});

    // The step added above is left out here and so dropped. No cap is given although a already
    // runs on a managed key: this request makes no new key choice.
    auto swapped =
        apply_waterfall_edit(s.store(), table.id, edit({Existing{b}, Existing{a}}), managed);
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(marker(), swapped->commit_id);
}

TEST_F(WaterfallEdits, RefusesBeforeWriting) {
    const std::string a = group.step_field_ids[0], b = group.step_field_ids[1];
    // Each change starts from a valid edit of steps a and b and spoils one thing, so the expected
    // error has a single cause.
    struct Case {
        const char* name;
        std::function<void(WaterfallEditRequest&)> change;
        StorageError expected;
    };
    const Case cases[] = {
        {"one step", [](auto& r) { r.edit.steps.pop_back(); },
         StorageError::invalid_value("waterfall steps")},
        {"a step column instead of the result", [&](auto& r) { r.result_field_id = a; },
         StorageError::invalid_value("waterfall")},
        {"the same step twice", [&](auto& r) { r.edit.steps[1] = Existing{a}; },
         StorageError::invalid_value("waterfall steps")},
        {"a new step on a kept step's method",
         [&](auto& r) { r.edit.steps[1] = new_step("hunter"); },
         StorageError::invalid_value("waterfall steps")},
        {"managed key in a local workspace",
         [&](auto& r) {
             // The call in the loop passes no managed providers, which is what makes the workspace
             // a local one here.
             auto step = new_step("dropcontact");
             step.credential_choice = CredentialChoice::managed;
             r.edit.steps[1] = step;
         },
         StorageError::invalid_value("waterfall key")},
        {"key choice for a column outside the steps",
         [&](auto& r) { r.edit.key_choices["field_domain"] = {}; },
         StorageError::invalid_value("waterfall step")},
        {"text column as a step", [&](auto& r) { r.edit.steps[1] = Existing{"field_domain"}; },
         StorageError::invalid_value("waterfall step")},
        {"label of 81 bytes", [&](auto& r) { r.edit.label = std::string(81, 'x'); },
         StorageError::invalid_value("field label")},
        {"no pack", [&](auto&) { catalog.pack_installed = false; },
         StorageError::invalid_value("provider pack")},
    };
    const std::string before = one(s.db(), "SELECT count(*) FROM commits");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = edit({Existing{a}, Existing{b}});
        c.change(r);
        auto done = apply_waterfall_edit(s.store(), table.id, r);
        // Restored before the assertions, because a failing ASSERT leaves the test at once, and
        // the cases after "no pack" need the pack again.
        catalog.pack_installed = true;
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.expected) << done.error();
    }
    // An unchanged count shows that no refused edit left a commit behind.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits"), before);
}

TEST_F(WaterfallEdits, ReorderMarkersReadBackPerTable) {
    // The value is pasted in as an SQL literal, so callers bring their own quotes and can also
    // pass a blob. Writing a key again replaces its row.
    const auto put = [&](const std::string& key_rest, const std::string& value) {
        exec(s.db(), "INSERT OR REPLACE INTO storage_metadata (key, value) VALUES ('cloud_waterfall_reordered:" +
                         key_rest + "', " + value + ")");
    };
    // Inserted out of order and with a row of another table, so the list below must filter by
    // table and sort by field id.
    put(table.id + ":field_b", "'commit_2'");
    put(table.id + ":field_a", "'commit_1'");
    put("tbl_other:field_c", "'commit_3'");
    auto listed = list_waterfall_reorder_markers(s.db(), table.id, 10);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (std::vector<WaterfallReorderMarker>{{"field_a", "commit_1"}, {"field_b", "commit_2"}}));
    // With two markers stored, a limit of 1 shortens the list and is no error.
    EXPECT_EQ(list_waterfall_reorder_markers(s.db(), table.id, 1)->size(), 1u);

    struct Case {
        const char* name;
        std::string key_rest, value;
        StorageError error;
    };
    const Case bad[] = {
        {"a key that is no field id", table.id + ":field-x", "'commit_1'", StorageError::invalid_value("field")},
        {"a value that is no commit id", table.id + ":field_a", "'commit 1'", StorageError::invalid_value("commit")},
        {"a value that is no text", table.id + ":field_a", "X'6162'", StorageError::storage_failed()},
    };
    for (const auto& c : bad) {
        // Each bad row is undone before the next case. ROLLBACK TO leaves the savepoint on the
        // stack, so RELEASE is needed to remove it.
        exec(s.db(), "SAVEPOINT bad");
        put(c.key_rest, c.value);
        // One unreadable row fails the whole list instead of being skipped, even with a good
        // marker beside it.
        auto got = list_waterfall_reorder_markers(s.db(), table.id, 10);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
        exec(s.db(), "ROLLBACK TO bad");
        exec(s.db(), "RELEASE bad");
    }
}

}  // namespace
}  // namespace zevadev::storage
