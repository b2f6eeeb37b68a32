/*
 * Pins down the codes and sentences that callers get from a failed command, whether the failure
 * began as a storage error or as a ready-made user error. The tests cover the code of the storage
 * kinds, the conversion to a code and message pair, and the two texts of a CommandError: display()
 * and view_text().
 */
#include "zevadev/desktop_runtime/command/command_error.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
using model::StorageErrorKind;

TEST(CommandErrorTest, EveryStoreKindHasAWellFormedCode) {
    // Walks the enum by number, which relies on the kinds being contiguous from 0 and Kit being
    // the last. A new kind has to go before Kit to be covered here.
    for (int k = 0; k <= static_cast<int>(StorageErrorKind::Kit); ++k) {
        const auto code = storage_error_kind_code(static_cast<StorageErrorKind>(k));
        SCOPED_TRACE(k);
        ASSERT_FALSE(code.empty());
        EXPECT_TRUE(code.starts_with("ZEVADEV_"));
        for (char c : code)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    }
}

TEST(CommandErrorTest, StoreErrorsBecomeTheirKindsPair) {
    struct Case {
        const char* name;
        StorageError error;
        std::string_view code;
        std::string_view message;
    };
    // Details held by the error, such as a label, a version pair or a transport kind, do not reach
    // the message. Recovery is the one case here with a sentence of its own; the others share the
    // general one.
    const Case cases[] = {
        {"recovery", StorageError::storage_recovery_required(), "ZEVADEV_STORAGE_RECOVERY_REQUIRED",
         "Zevadev storage recovery is required."},
        {"failed", StorageError::storage_failed(5), "ZEVADEV_STORAGE_ERROR",
         "Zevadev could not complete that action."},
        {"parent", StorageError::parent_mismatch("a", "b"), "ZEVADEV_CONFLICT",
         "Zevadev could not complete that action."},
        {"revoked store", StorageError::authorization_revoked(), "ZEVADEV_AUTH_UNAUTHORIZED",
         "Zevadev could not complete that action."},
        {"label ignored", StorageError::invalid_value("table name"), "ZEVADEV_INVALID_INPUT",
         "Zevadev could not complete that action."},
        {"transport kind ignored",
         StorageError::provider_transport(model::ProviderTransportKind::PostDispatchIo),
         "ZEVADEV_PROVIDER_TRANSPORT_ERROR", "Zevadev could not complete that action."},
        {"schema too new", StorageError::schema_too_new(70, 62), "ZEVADEV_SCHEMA_TOO_NEW",
         "Zevadev could not complete that action."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pair = store_error_to_user_error(c.error);
        EXPECT_EQ(pair.code, c.code);
        EXPECT_EQ(pair.message, c.message);
        // The direct route from a CommandError to a code must agree with the pair's code.
        EXPECT_EQ(storage_error_to_code(CommandError(c.error)), c.code);
    }
}

TEST(CommandErrorTest, TextsOfBothCases) {
    // A user error carries its own text, so the sentence comes back unchanged in both forms and
    // the code is not derived from it.
    const CommandError pair(UserError{"ZEVADEV_AUTH_UNSIGNED", "Some other sentence."});
    EXPECT_EQ(storage_error_to_code(pair), "ZEVADEV_AUTH_UNSIGNED");
    EXPECT_EQ(pair.display(), "Some other sentence.");
    EXPECT_EQ(pair.view_text(), "Some other sentence.");

    const CommandError invalid(StorageError::invalid_value("table name"));
    // Unlike the pair's general message, the display text names the label: "table name" gives
    // "invalid table name". This kind shows the same text in a view.
    EXPECT_EQ(invalid.display(), "invalid table name");
    EXPECT_EQ(invalid.view_text(), "invalid table name");
    EXPECT_EQ(storage_error_to_code(invalid), "ZEVADEV_INVALID_INPUT");

    // A kind with guidance shows the guidance in a view, the display text elsewhere.
    const CommandError in_use(StorageError::field_in_use({{"field_a", "Score"}}));
    // The hint is read from the model instead of being spelled out, so rewording it does not break
    // this test.
    const auto hint = model::storage_error_hint(in_use.storage());
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(in_use.view_text(), *hint);
    EXPECT_EQ(in_use.display(), in_use.storage().display());
}

}  // namespace
}  // namespace zevadev::desktop_runtime
