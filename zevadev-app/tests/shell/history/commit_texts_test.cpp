// The words a listed commit is shown under: titles by kind, message and summary, the field and
// enrichment names they carry, and the weight their row is tinted by.
#include "shell/history/commit_texts.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zevadev::app {
namespace {

using storage::CommitKind;

// Builds a commit with just a kind and a message, leaving every other field at its default. The
// optional callback runs last, so a case can fill in the summary or provider, or override what was
// set here.
storage::TableHistoryCommit commit(CommitKind kind, std::string message,
                                   std::function<void(storage::TableHistoryCommit&)> more = {}) {
    storage::TableHistoryCommit e;
    e.kind = kind;
    e.message = std::move(message);
    // Calling an empty std::function throws std::bad_function_call, so commits built without a
    // callback have to skip it.
    if (more) more(e);
    return e;
}

// Returns a callback for commit() that sets nothing but the summary note. The text is captured by
// copy because the callback runs after this function has returned.
auto note(std::string text) {
    return [text](storage::TableHistoryCommit& e) { e.summary.note = text; };
}

// Each case pairs one commit with the exact title it must produce. Expectations are whole strings,
// so separators, plural forms and digit grouping are all pinned here.
TEST(CommitTexts, TitlesByKindMessageAndSummary) {
    struct Case {
        const char* name;
        storage::TableHistoryCommit commit;
        const char* title;
    } cases[] = {
        {"options edited in place",
         commit(CommitKind::field_type_changed, "Change field type",
                note("Status|single_select|single_select")),
         "Edited options of Status"},
        {"a type change with its label",
         commit(CommitKind::field_type_changed, "Change field type",
                note("Status|text|single_select")),
         "Changed field type of Status from Text to Single select"},
        {"a type change without a note",
         commit(CommitKind::field_type_changed, "Change field type"),
         "Changed field type from another type to another type"},
        {"one value emptied",
         commit(CommitKind::field_type_changed, "Change field type",
                [](auto& e) {
                    // A type change note holds label, old type and new type between bars.
                    // "Price|text|number" therefore reads as Price going from Text to Number,
                    // while the same type on both sides, as in the first case, is worded as an
                    // options edit.
                    e.summary.note = "Price|text|number";
                    // One emptied value takes the singular "1 value emptied", and the next case's
                    // 12 takes the plural. The suffix is added even where no note names the field.
                    e.summary.outcomes_empty = 1;
                }),
         "Changed field type of Price from Text to Number \u00b7 1 value emptied"},
        {"values emptied",
         commit(CommitKind::field_type_changed, "Change field type",
                [](auto& e) { e.summary.outcomes_empty = 12; }),
         "Changed field type from another type to another type \u00b7 12 values emptied"},
        {"a generic enrichment column with a provider",
         commit(CommitKind::field_deleted, "Delete enrichment column",
                [](auto& e) {
                    // "Enrichment column" is treated as a placeholder rather than a real label:
                    // the title drops it and names the provider instead, with acme_data worded as
                    // Acme Data. Without a provider id the title falls back to "enrichment field".
                    e.summary.note = "Enrichment column|enrichment";
                    e.provider_id = "acme_data";
                }),
         "Deleted Acme Data field"},
        {"a generic enrichment column without one",
         commit(CommitKind::field_deleted, "Delete enrichment column",
                note("Enrichment column|enrichment")),
         "Deleted enrichment field"},
        {"a label that starts with the provider",
         commit(CommitKind::field_added, "Add enrichment column",
                [](auto& e) {
                    // The label already begins with the provider id, so no provider name is put in
                    // front and the label's own lower case is kept. Otherwise the title would name
                    // the provider twice.
                    e.summary.note = "leadmagic email|enrichment";
                    e.provider_id = "leadmagic";
                }),
         "Added leadmagic email"},
        {"a label the provider's name is put before",
         commit(CommitKind::field_added, "Add enrichment column",
                [](auto& e) {
                    // This label does not mention the provider, so its display name goes first:
                    // leadmagic becomes LeadMagic, giving "LeadMagic Work email".
                    e.summary.note = "Work email|enrichment";
                    e.provider_id = "leadmagic";
                }),
         "Added LeadMagic Work email"},
        {"a CSV import counts in plain digits",
         commit(CommitKind::import_applied, "Import CSV",
                [](auto& e) { e.summary.rows_added = 1234; }),
         "Imported 1234 rows from CSV"},
        {"one row from CSV",
         commit(CommitKind::import_applied, "Import CSV",
                [](auto& e) { e.summary.rows_added = 1; }),
         "Imported 1 row from CSV"},
        {"provider rows count grouped",
         commit(CommitKind::list_import_applied, "Imported provider rows",
                [](auto& e) { e.summary.rows_added = 1234; }),
         "Imported 1,234 rows"},
        {"no provider rows", commit(CommitKind::list_import_applied, "Imported provider rows"),
         "No results"},
        {"an undo without its colon", commit(CommitKind::local_undo, "Undo"), "Undo"},
        {"a redo", commit(CommitKind::local_undo, "Redo"), "Redid the undone change"},
        {"an empty undo", commit(CommitKind::local_undo, ""), ""},
        {"a restore keeps its message",
         commit(CommitKind::reverted_to_version, "Restore to abc1234"), "Restore to abc1234"},
        {"duplicates removed",
         commit(CommitKind::reverted_to_version, "Restore to abc1234",
                [](auto& e) { e.summary.duplicates_removed = 2; }),
         "Restore to abc1234; 2 duplicates removed"},
        {"provider results run a column",
         commit(CommitKind::provider_results_applied, "Run enrichment",
                [](auto& e) {
                    // A run words its column the same way as an added one: provider display name,
                    // then label, after the verb "Ran".
                    e.summary.note = "Email|enrichment";
                    e.provider_id = "acme_data";
                }),
         "Ran Acme Data Email"},
    };
    // EXPECT lets the loop go on after a mismatch, and the case name tells which entry failed.
    for (const auto& c : cases) EXPECT_EQ(commit_change_text(c.commit).title, c.title) << c.name;
}

TEST(CommitTexts, NamesTypesAndWeights) {
    // A label that is only an id names no field.
    auto id_like = commit_change_text(
        commit(CommitKind::field_added, "Add field", note("a3f09c2d4b5e6f70|text")));
    // The note still has a usable type after the bar, so dropping the id-like label must not drop
    // the type with it.
    EXPECT_FALSE(id_like.field_label);
    EXPECT_EQ(id_like.field_type, "text");
    // With no note to read, the type comes from the kind and message of the commit.
    auto enrichment = commit_change_text(commit(CommitKind::field_added, "Add enrichment column"));
    EXPECT_EQ(enrichment.field_type, "enrichment") << "an enrichment column without a note";
    // An import's note is its own words, never a field.
    EXPECT_FALSE(
        commit_change_text(commit(CommitKind::import_applied, "Import CSV", note("Name|text")))
            .field_label);

    // The kind alone does not settle the weight. Four view_changed commits expect 0, 2, 2 and 1
    // depending on their message, and a manual edit drops from 1 to 0 when it adds a row.
    struct Weight {
        storage::TableHistoryCommit commit;
        std::uint8_t weight;
    } weights[] = {
        {commit(CommitKind::view_changed, "Rename view"), 0},
        {commit(CommitKind::view_changed, "Resize column"), 2},
        {commit(CommitKind::view_changed, "Change column visibility"), 2},
        {commit(CommitKind::view_changed, "Change sort"), 1},
        {commit(CommitKind::field_renamed, "Rename field"), 1},
        {commit(CommitKind::manual_edit_batch, "Edit cells"), 1},
        {commit(CommitKind::manual_edit_batch, "Add row",
                [](auto& e) { e.summary.rows_added = 1; }),
         0},
        {commit(CommitKind::table_created, "Create table"), 0},
    };
    // The commit message is printed on failure because these cases carry no name of their own.
    for (const auto& w : weights)
        EXPECT_EQ(commit_change_text(w.commit).weight, w.weight) << w.commit.message;

    // Zero has its own phrase instead of "0 rows", one is singular, and thousands are grouped with
    // a comma.
    EXPECT_EQ(row_count_phrase(0), "No results");
    EXPECT_EQ(row_count_phrase(1), "1 row");
    EXPECT_EQ(row_count_phrase(2500), "2,500 rows");
}

}  // namespace
}  // namespace zevadev::app
