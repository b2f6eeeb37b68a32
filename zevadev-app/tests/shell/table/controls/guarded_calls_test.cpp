// How a failed store call of the view tools becomes what the user sees: the sentence by the
// call's rule (guidance first, or the display text alone), and the export's whole pair.
#include <gtest/gtest.h>

#include "shell/table/columns/field_change.hpp"
#include "shell/table/controls/export.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;

TEST(GuardedCallMessages, EachRuleTurnsAFailureIntoItsText) {
    const auto in_use = model::StorageError::field_in_use({{"fld_a", "Score"}});
    const dr::CommandError with_hint(in_use);
    const dr::CommandError without_hint(model::StorageError::invalid_value("table"));
    const dr::CommandError pair(dr::user_errors::kCloudPreviewReadOnly);
    struct Case {
        const char* name;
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
    EXPECT_NE(with_hint.display(), *model::storage_error_hint(in_use));
    for (const auto& c : cases) EXPECT_EQ(field_change_error_text(c.error, c.kind), c.text) << c.name;
}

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

}  // namespace
}  // namespace zevadev::app
