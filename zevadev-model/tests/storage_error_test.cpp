/*
 * Pins the texts that StorageError produces: a short display text, an optional hint that names the
 * columns or Kit involved, and a debug form that keeps the details. It also covers two
 * conversions, between provider transport kinds and their codes and from JSON reader messages to
 * InvalidArgument errors. Texts are compared exactly, so a change of wording fails here.
 */
#include "zevadev/model/storage_error.hpp"

#include <gtest/gtest.h>

#include "zevadev/platform/json.hpp"

namespace zevadev::model {
namespace {

TEST(StorageErrorTest, DisplayTexts) {
    struct Row {
        StorageError error;
        std::string text;
    };
    // invalid_value normally displays as invalid plus its name. The custom http key origin
    // sentence replaces that only on an exact match, as the row with a trailing x shows. Some
    // texts leave details out: an unknown choice doesn't show its name, SQLite failures don't show
    // their code, and a Kit error doesn't show the Kit. Parent ids are quoted and escaped, so a
    // quote inside one stays readable.
    const std::vector<Row> rows = {
        {StorageError::empty_id("table"), "table id cannot be empty"},
        {StorageError::empty_value("workspace timezone"), "workspace timezone cannot be empty"},
        {StorageError::invalid_value("cell type"), "invalid cell type"},
        {StorageError::invalid_value("custom http key origin"),
         "Enter the key again to allow this HTTP request to use it for this host and port."},
        {StorageError::invalid_value("custom http key origin x"),
         "invalid custom http key origin x"},
        {StorageError::invalid_json_cell("$.a", "U+0000 NUL"),
         "invalid json cell at $.a: U+0000 NUL"},
        {StorageError::invalid_schema_version(3, 4), "invalid schema version: expected 3, got 4"},
        {StorageError::schema_too_new(70, 62),
         "database schema version 70 is newer than this app supports (max 62)"},
        {storage_failed_from_sqlite(19), "storage failed"},
        {storage_failed_from_sqlite(5), "storage failed"},
        {StorageError::provider_transport(ProviderTransportKind::PostDispatchIo),
         "provider_post_dispatch_io"},
        {StorageError::parent_mismatch(std::nullopt, std::nullopt),
         "commit parent mismatch: expected None, got None"},
        {StorageError::parent_mismatch("a\"b", "c"),
         "commit parent mismatch: expected Some(\"a\\\"b\"), got Some(\"c\")"},
        {StorageError::unknown_choice("x", {"a"}), "unknown choice"},
        {StorageError::field_in_use({}), "field is read by 0 column(s)"},
        {StorageError::upstream_not_run({{"f1", "A"}, {"f2", "B"}}),
         "upstream_not_run: 2 column(s) have not run"},
        {StorageError::missing_input("Find email", "domain"), "Find email needs domain"},
        {StorageError::invalid_argument("x", "bad"), "invalid tool argument"},
        {StorageError::kit("A Kit reads this field. Remap or detach the Kit first.", "Leads"),
         "A Kit reads this field. Remap or detach the Kit first."},
    };
    // The debug form is printed on failure because several rows share a display text.
    for (const auto& row : rows) EXPECT_EQ(row.error.display(), row.text) << row.error.debug();
}

TEST(StorageErrorTest, GuidanceSentences) {
    // One column takes the singular reads and it, several take read and them. Labels are shown,
    // ids are not.
    EXPECT_EQ(storage_error_hint(StorageError::field_in_use({{"f1", "Score"}})),
              "Score reads this field. Edit or delete it first.");
    EXPECT_EQ(storage_error_hint(StorageError::field_in_use({{"a", "A"}, {"b", "B"}, {"c", "C"}})),
              "A, B, C read this field. Edit or delete them first.");
    // Without a column to name there is no sentence: the display text stands.
    EXPECT_EQ(storage_error_hint(StorageError::field_in_use({})), std::nullopt);
    EXPECT_EQ(storage_error_hint(StorageError::upstream_not_run({})), std::nullopt);
    EXPECT_EQ(storage_error_hint(StorageError::upstream_not_run({{"f1", "A"}, {"f2", "B"}})),
              "Run A, B first, or run this column with its upstream.");
    const char* reason = "This column belongs to a Kit. Detach the Kit to edit it.";
    // Without a Kit name there is nothing to add to the reason, so there is no hint.
    EXPECT_EQ(storage_error_hint(StorageError::kit(reason, "")), std::nullopt);
    EXPECT_EQ(storage_error_hint(StorageError::kit(reason, "Leads")),
              std::string(reason) + " Kit: Leads.");
    EXPECT_EQ(storage_error_hint(StorageError::invalid_value("cell")), std::nullopt);
}

TEST(StorageErrorTest, DebugForm) {
    // A single unnamed value is written in round brackets, named members in braces, and an error
    // without data as its bare name.
    EXPECT_EQ(StorageError::invalid_value("cell").debug(), "InvalidValue(\"cell\")");
    EXPECT_EQ(StorageError::storage_recovery_required().debug(), "StorageRecoveryRequired");
    EXPECT_EQ(StorageError::provider_transport(ProviderTransportKind::PreDispatchDns).debug(),
              "ProviderTransport(PreDispatchDns)");
    // The line break is escaped, so the plain debug form stays on one line.
    EXPECT_EQ(StorageError::unknown_choice("g\n", {"Red", "Blue"}).debug(),
              "UnknownChoice { name: \"g\\n\", valid: [\"Red\", \"Blue\"] }");
    // Passing true spreads the members over indented lines.
    EXPECT_EQ(StorageError::field_in_use({{"f", "L"}}).debug(true),
              "FieldInUse {\n    columns: [(\"f\", \"L\")],\n}");
    EXPECT_EQ(StorageError::invalid_argument(std::nullopt, "r").debug(),
              "InvalidArgument { argument: None, reason: \"r\" }");
    // The driver's code is kept for the log.
    EXPECT_EQ(storage_failed_from_sqlite(13).debug(), "StorageFailed { sqlite_code: 13 }");
    // The code can also be read directly, although the display text hides it.
    EXPECT_EQ(storage_failed_from_sqlite(13).sqlite_code(), 13);
}

TEST(StorageErrorTest, TransportCodesRoundTrip) {
    // Relies on the kinds being numbered 0 to 8 without gaps. A kind added after them isn't
    // covered until this bound is raised.
    for (int i = 0; i < 9; ++i) {
        const auto kind = static_cast<ProviderTransportKind>(i);
        EXPECT_EQ(provider_transport_kind_from_code(provider_transport_code(kind)), kind);
    }
    // Codes match exactly: no case folding and no trimming.
    for (std::string_view bad :
         {"PROVIDER_POST_DISPATCH_IO", "provider_post_dispatch_io ", "", "x"}) {
        EXPECT_EQ(provider_transport_kind_from_code(bad), std::nullopt) << bad;
    }
}

TEST(StorageErrorTest, JsonErrorText) {
    struct Row {
        std::string_view message;
        std::optional<std::string> argument;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"missing field `table_id` at line 1 column 12", "table_id", "missing field `table_id`"},
        {"unknown field `x`, expected one of `a`, `b` at line 2 column 3", "x",
         "unknown field `x`, expected one of `a`, `b`"},
        {"duplicate field `a` at line 1 column 9", "a", "duplicate field `a`"},
        {"expected value at line 1 column 1", std::nullopt, "expected value"},
        {"bad at line 1 at line 2", std::nullopt, "bad"},
        {"missing field `open", std::nullopt, "missing field `open"},
    };
    for (const auto& row : rows) {
        const auto error = json_error_text(row.message);
        // Stops on another kind, because the next checks read data that belongs to
        // InvalidArgument.
        ASSERT_EQ(error.kind(), StorageErrorKind::InvalidArgument);
        EXPECT_EQ(error.invalid_argument().argument, row.argument) << row.message;
        EXPECT_EQ(error.invalid_argument().reason, row.reason) << row.message;
    }
    const platform::json::Error missing{"missing field `rows`", platform::json::Position{3, 7}};
    EXPECT_EQ(json_error_text(missing),
              StorageError::invalid_argument("rows", "missing field `rows`"));
}

}  // namespace
}  // namespace zevadev::model
