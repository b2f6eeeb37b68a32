/*
 * Checks the helpers that turn commit data into display text and that check or query a commit list
 * filter. No test opens a store: the helpers take values and return values. Most cases sit in
 * tables of input and expected result, and the filter cases start from a default filter that a
 * small function changes.
 */
#include "zevadev/storage/vc/commit_display.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zevadev/model/text.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using K = CommitKind;

// The text depends on kind, message and provider together. "Run Email finder" becomes "Ran Email
// finder" for a manual edit, while a lone "Run", or "Run import" on a list import, stays as
// written.
TEST(CommitDisplay, ChangeTexts) {
    struct Case {
        K kind;
        std::string message;
        std::optional<std::string_view> provider;
        std::string want;
    };
    // For enrichment results the column name is taken from the message and put in title case after
    // the provider: "Enrich work_email (LeadMagic)" gives "Ran LeadMagic Work Email". With an
    // empty column name, "Enrich  (x)" and provider P give "Ran P " with its trailing space; the
    // provider comes from the argument, not from the brackets.
    const Case cases[] = {
        {K::manual_edit_batch, "Delete rows", {}, "Rows deleted"},
        {K::provider_results_applied, "Delete rows", "X", "Rows deleted"},
        {K::view_changed, "Change table query", {}, "Filter or sort applied"},
        {K::manual_edit_batch, "Run Email finder", {}, "Ran Email finder"},
        {K::manual_edit_batch, "Run", {}, "Run"},
        {K::list_import_applied, "Import Contacts", {}, "Imported Contacts"},
        {K::list_import_applied, "Run import", {}, "Run import"},
        {K::provider_results_applied, "Enrich work_email (LeadMagic)", "LeadMagic",
         "Ran LeadMagic Work Email"},
        {K::provider_results_applied, "Enrich work_email", {}, "Ran Provider enrichment"},
        {K::provider_results_applied, "Enrich  (x)", "P", "Ran P "},
        {K::field_added, "Add enrichment column", {}, "Add enrichment column"},
        {K::manual_edit_batch, "", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commit_change_text(c.kind, c.message, c.provider), c.want) << c.message;
    }
}

TEST(CommitDisplay, ProviderNamesFieldNotesAndTypeLabels) {
    // Underscores and hyphens both separate words, and "___" holds no word, so its name is empty.
    // "LeadMagic" has a capital inside the word, which capitalising word starts can't give.
    // "émile" starts with a letter of more than one byte in UTF-8, so upper-casing the first byte
    // alone would not do.
    for (auto [id, want] : std::initializer_list<std::pair<const char*, const char*>>{
             {"leadmagic", "LeadMagic"},
             {"people_data-labs", "People Data Labs"},
             {"___", ""},
             {"hunter", "Hunter"},
             {"émile", "Émile"},
         }) {
        EXPECT_EQ(provider_display_name(id), want) << id;
    }
    struct NoteCase {
        const char* note;
        FieldNote want;
    };
    // The split is at the last bar: "a|b|json" gives the name "a|b" and the type "json". The type
    // is matched without regard to case. When the part after the bar is no known type, or either
    // side is empty, the whole trimmed note is the name and there is no type.
    const NoteCase notes[] = {
        {"Work email | EMAIL", {"Work email", "email"}},
        {" Notes|whatever ", {"Notes|whatever", std::nullopt}},
        {"a|b|json", {"a|b", "json"}},
        {"|text", {"|text", std::nullopt}},
        {"Plain", {"Plain", std::nullopt}},
        {"Name|", {"Name|", std::nullopt}},
    };
    for (const auto& n : notes) EXPECT_EQ(parse_field_note(n.note), n.want) << n.note;

    // An absent type and an empty one differ: the first has a wording of its own, the second stays
    // empty.
    EXPECT_EQ(field_type_label(std::nullopt), "another type");
    EXPECT_EQ(field_type_label(""), "");
    EXPECT_EQ(field_type_label("multi_select"), "Multi select");
    EXPECT_EQ(field_type_label("url"), "URL");
    EXPECT_EQ(field_type_label("number"), "Number");
    EXPECT_EQ(field_type_label("Number"), "Number");

    // Parsing wants the exact stored spelling: a capital letter or an extra "s" gives no value.
    EXPECT_EQ(parse_commit_surface("cloud_worker"), CommitSurface::cloud_worker);
    EXPECT_EQ(parse_commit_surface("Desktop"), std::nullopt);
    EXPECT_EQ(parse_commit_action_type("fork"), CommitActionType::fork);
    EXPECT_EQ(parse_commit_action_type("forks"), std::nullopt);
}

TEST(CommitDisplay, FilterCheck) {
    using F = CommitListFilter;
    struct Case {
        const char* name;
        // Changes a default filter, so whatever the case leaves alone is valid.
        std::function<void(F&)> set;
        std::optional<StorageError> want;  // none: passes
    };
    // Repeats one well-formed id, so the count alone decides: 32 pass and 33 fail.
    auto ids = [](std::size_t n) { return std::vector<std::string>(n, "a_1"); };
    // Times are checked one by one before the range: until -1 with since 5 reports the timestamp,
    // not the range. Too many action types share the error of too many kinds. An unknown value is
    // refused under a negated operator too, while a condition without values is skipped, whatever
    // its field.
    const Case cases[] = {
        {"equal times", [](F& f) { f.since_utc_ms = f.until_utc_ms = 100; }, std::nullopt},
        {"until before since",
         [](F& f) {
             f.since_utc_ms = 100;
             f.until_utc_ms = 99;
         },
         StorageError::invalid_value("commit time range")},
        {"since 0", [](F& f) { f.since_utc_ms = 0; },
         StorageError::invalid_value("utc timestamp millis")},
        {"until -1 before the range", [](F& f) { f.until_utc_ms = -1; f.since_utc_ms = 5; },
         StorageError::invalid_value("utc timestamp millis")},
        {"17 kinds", [](F& f) { f.kinds.assign(17, K::view_changed); },
         StorageError::invalid_value("commit kinds")},
        {"8 action types", [](F& f) { f.action_types.assign(8, CommitActionType::rows); },
         StorageError::invalid_value("commit kinds")},
        {"33 actors", [&](F& f) { f.actor_ids = ids(33); }, StorageError::invalid_value("commit actor")},
        {"32 actors", [&](F& f) { f.actor_ids = ids(32); }, std::nullopt},
        {"table with a hyphen", [](F& f) { f.table_ids = {"t-1"}; },
         StorageError::invalid_value("commit table")},
        {"provider of 129", [](F& f) { f.provider_ids = {std::string(129, 'p')}; },
         StorageError::invalid_value("commit provider")},
        {"17 conditions", [](F& f) { f.conditions.resize(17); },
         StorageError::invalid_value("commit conditions")},
        {"unknown surface",
         [](F& f) { f.conditions = {{{"desk"}, CommitFilterOperator::is_one_of, CommitFilterField::surface}}; },
         StorageError::invalid_value("commit surface")},
        {"unknown action type, negated",
         [](F& f) { f.conditions = {{{"row"}, CommitFilterOperator::is_none_of, CommitFilterField::action_type}}; },
         StorageError::invalid_value("commit action type")},
        {"empty condition skipped",
         [](F& f) { f.conditions = {{{}, CommitFilterOperator::is_one_of, CommitFilterField::surface}}; },
         std::nullopt},
        {"search of 201", [](F& f) { f.search = std::string(201, 's'); },
         StorageError::invalid_value("commit search")},
        {"search of 200 in spaces", [](F& f) { f.search = "  " + std::string(200, 's') + " \n"; },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        F filter;
        c.set(filter);
        auto checked = check_commit_list_filter(filter);
        if (c.want) {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), *c.want);
        } else {
            ASSERT_TRUE(checked.has_value()) << checked.error();
            // The check hands back a filter with a trimmed search, and the length limit applies
            // after trimming: 200 letters with four white space characters around them pass,
            // though the raw text has 204.
            EXPECT_EQ(checked->search, std::string(model::trim_white_space(filter.search)));
        }
    }
}

TEST(CommitDisplay, ActiveFiltersAndFacetValues) {
    CommitListFilter f;
    f.since_utc_ms = 1;
    f.kinds = {K::import_applied};
    f.sort = CommitSortField::actor;
    // A time range, a kinds list and a sort don't make the filter active, nor does a condition
    // until it has a value.
    EXPECT_FALSE(commit_list_filter_is_active(f));
    f.conditions = {{{}, CommitFilterOperator::is_one_of, CommitFilterField::actor}};
    EXPECT_FALSE(commit_list_filter_is_active(f));
    f.conditions[0].values = {"u_1"};
    EXPECT_TRUE(commit_list_filter_is_active(f));

    CommitListFilter g;
    g.surfaces = {CommitSurface::mcp, CommitSurface::desktop};
    g.action_types = {CommitActionType::fork};
    g.provider_ids = {"p_2", "p_1"};
    EXPECT_TRUE(commit_list_filter_is_active(g));
    // Values come back in the order they were set, not sorted, and the provider ids answer for the
    // enrichment facet.
    EXPECT_EQ(commit_list_filter_values(g, CommitFilterField::surface),
              (std::vector<std::string>{"mcp", "desktop"}));
    EXPECT_EQ(commit_list_filter_values(g, CommitFilterField::action_type),
              (std::vector<std::string>{"fork"}));
    EXPECT_EQ(commit_list_filter_values(g, CommitFilterField::enrichment),
              (std::vector<std::string>{"p_2", "p_1"}));
}

}  // namespace
}  // namespace zevadev::storage
