// The notes a grid row draws on its cells: provider failures and their labels, enrichment
// outcomes, JSON shapes and list-import origins, each at its column's position.
#include "shell/table/cell_notes.hpp"

#include <gtest/gtest.h>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"

namespace zevadev::app {
namespace {

namespace json = platform::json;

// The braces matter: their elements are evaluated from left to right, so the id is built from
// `key` before `key` is moved away. With parentheses that order would not be guaranteed and the id
// could lose its key.
model::Field field(std::string key, model::FieldType type) {
    return model::Field{"fld_" + key, std::move(key), "Label", std::move(type)};
}

// The key is fixed, so each field made here has the id fld_enriched; only the provider differs.
model::Field enrichment_field(std::string provider) {
    model::EnrichmentConfig config;
    config.provider_id = std::move(provider);
    config.method_id = "lookup";
    return field("enriched", model::FieldType::enrichment(std::move(config)));
}

// A stored answer carrying a failure of `problem`, with extra top-level members (raw JSON).
std::string failed_answer(storage::ProblemClass problem, const std::string& extra = {}) {
    storage::ResultProblem p;
    // The type address and the class are both derived from `problem`, so the stored answer does
    // not contradict itself whichever of them is read.
    p.type_uri = storage::problem_type_uri(problem);
    p.problem = problem;
    p.label = "Provider error";
    p.message = "The provider could not answer.";
    auto value = storage::write_error_envelope(json::Value::object(), p);
    std::string text = json::to_compact(value);
    // Goes in just before the closing brace, so `extra` is one or more members without braces of
    // their own. {"a":1} with "http_status":422 becomes {"a":1,"http_status":422}. The leading
    // comma is valid only because the envelope already has members.
    if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
    return text;
}

// A title replaces the label only if it is short and free of control and invisible characters;
// otherwise the label is shown. The status is added only when it is a JSON integer that is not
// negative and fits, so 422.0 and "422" both leave the brackets out.
TEST(CellNotes, ProviderFailuresAreLabelledByACleanTitleAndAStatusOfDigits) {
    using P = storage::ProblemClass;
    const std::string long_title(61, 'x');
    struct Case {
        const char* name;
        P problem;
        std::string extra;
        std::optional<std::string> text;
    } cases[] = {
        {"label and status", P::provider_error, R"("http_status":422)",
         "Failed \u00b7 Provider error (422)"},
        {"unavailable too", P::provider_unavailable, {}, "Failed \u00b7 Provider error"},
        {"a title, its full stops dropped", P::provider_error,
         R"("http_status":422,"title":"  Quota exceeded...")", "Failed \u00b7 Quota exceeded (422)"},
        {"a title of 61 characters", P::provider_error, "\"title\":\"" + long_title + "\"",
         "Failed \u00b7 Provider error"},
        {"a title with a tab", P::provider_error, R"("title":"Over\tquota")",
         "Failed \u00b7 Provider error"},
        {"a title with a bidi override", P::provider_error, "\"title\":\"Paid \u202Eevil\"",
         "Failed \u00b7 Provider error"},
        {"a title with a zero-width space", P::provider_error, "\"title\":\"Pa\u200Bid\"",
         "Failed \u00b7 Provider error"},
        {"a status as text", P::provider_error, R"("http_status":"422")",
         "Failed \u00b7 Provider error"},
        {"a negative status", P::provider_error, R"("http_status":-1)",
         "Failed \u00b7 Provider error"},
        {"a status with a fraction", P::provider_error, R"("http_status":422.0)",
         "Failed \u00b7 Provider error"},
        {"a status beyond 64 bits", P::provider_error, R"("http_status":99999999999999999999)",
         "Failed \u00b7 Provider error"},
        {"another failure class is no provider failure", P::rate_limited, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto note = provider_failure_note(failed_answer(c.problem, c.extra), "acme_data");
        // Presence is asserted first, so the dereference of `c.text` below happens only when a
        // text is expected. The rate-limited case ends at the `continue`.
        ASSERT_EQ(note.has_value(), c.text.has_value()) << c.name;
        if (!note) continue;
        EXPECT_EQ(note->text, *c.text) << c.name;
        EXPECT_EQ(note->severity, 2);
    }
    // The detail names the provider (its id without a catalog name) and the message.
    const auto note =
        provider_failure_note(failed_answer(P::provider_error, R"("http_status":422)"), "acme_data");
    EXPECT_EQ(note->detail, "acme_data: Provider error (422). The provider could not answer.");
}

// Columns and texts run in parallel, ten of each, and five cells yield a note. Several columns
// share one field, so a note has to be tied to its position and not to its field.
TEST(CellNotes, WalkTheRowInColumnOrderCountingEveryColumn) {
    const auto enriched = enrichment_field("acme_data");
    const auto shape = field("payload", model::FieldType::json());
    const auto origin = field("list_import_origin", model::FieldType::json());
    const auto plain = field("name", model::FieldType::text());
    std::vector<const model::Field*> columns = {&plain,  nullptr, &shape,    &shape,
                                                &origin, &origin, &enriched, &enriched,
                                                &shape,  &enriched};
    std::vector<std::string> texts = {
        R"({"a":1})",                                  // a text column: no note
        R"({"a":1})",                                  // no field
        R"([{"b":1},{"a":2,"b":3},4])",                // items, keys gathered and sorted
        R"( {"z":1,"a":2,"m":3,"q":4} )",              // fields, keys in their order
        "not json",                                    // an origin that does not read
        "",                                            // a blank origin
        failed_answer(storage::ProblemClass::provider_error),
        failed_answer(storage::ProblemClass::rate_limited),
        "\"just text\"",                               // a JSON string has no shape
        "-",                                           // nothing ran
    };
    // Notes come from positions 2, 3, 4, 6 and 7. The column without a field at position 1 draws
    // nothing but still counts, otherwise the later notes would land one cell too far left.
    const auto notes = cell_status_notes(columns, texts);
    ASSERT_EQ(notes.size(), 5u);
    // The array has three items, two of them objects. Their keys b and a, b merge to "a, b"; the
    // bare 4 counts as an item and adds no key.
    EXPECT_EQ(notes[0], (CellStatusNote{2, "3 items \u00b7 a, b", std::nullopt, 0}));
    // The object keeps its own key order, and three names are shown before the ellipsis stands for
    // the fourth, q.
    EXPECT_EQ(notes[1], (CellStatusNote{3, "4 fields \u00b7 z, a, m, \u2026", std::nullopt, 0}));
    // An origin that does not parse still tells that the row was added, while the blank one at
    // position 5 gives no note.
    EXPECT_EQ(notes[2], (CellStatusNote{4, "Row added", std::nullopt, 0}));
    EXPECT_EQ(notes[3].column, 6u);
    EXPECT_EQ(notes[3].text, "Failed \u00b7 Provider error");
    // A rate limit shows the cell's own outcome, not a provider failure.
    EXPECT_EQ(notes[4].column, 7u);
    EXPECT_EQ(notes[4].text.find("Failed \u00b7"), std::string::npos) << notes[4].text;
    EXPECT_EQ(notes[4].severity, 2);
}

}  // namespace
}  // namespace zevadev::app
