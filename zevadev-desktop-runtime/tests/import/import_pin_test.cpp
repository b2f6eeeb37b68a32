// The access one import is held to: claimed once, then every later step must meet the same
// access, whether the preparation ran locally or under a cloud workspace's claim.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "zevadev/desktop_runtime/import/import_scan.hpp"

namespace zevadev::desktop_runtime {
namespace {

// Every call creates a new account_handle, so two calls do not describe the same account object.
// Tests that need the same access must copy one context.
WorkspaceAccessContext cloud_context() {
    WorkspaceAccessContext c;
    c.workspace_id = "ws_1";
    c.instance_id = "inst_1";
    c.sync_origin = "https://sync.example.test";
    c.route_epoch = 4;
    c.data_mode = storage::DataMode::cloud_primary;
    c.subject = "user_1";
    c.account_handle = std::make_shared<int>(1);
    c.account_epoch = 2;
    c.scope_generation = 7;
    return c;
}

// Each case starts from a fresh pin, optionally binds it as an earlier step would, then tries one
// later step and checks whether it is let through.
TEST(ImportPin, EveryStepAfterTheFirstMustMeetTheSameAccess) {
    const auto first = cloud_context();
    using Change = std::function<void(WorkspaceAccessContext&)>;
    struct Case {
        const char* name;
        // Left null, the pin stays unset, as before the first step of an import.
        std::function<void(ImportScopeBinding&)> arrange;  // what an earlier step left
        Change other;  // how the later step's access differs; none: the same access
        bool claim;
        bool local;  // the later step is a local one
        bool passes;
    };
    // Binds with the claim flag set, which an unset pin needs before it accepts a cloud context.
    const auto claimed = [first](ImportScopeBinding& pin) {
        ASSERT_TRUE(pin.bind_cloud(first, true));
    };
    const auto local = [](ImportScopeBinding& pin) { ASSERT_TRUE(pin.bind_local()); };
    // A claim sets only an unset pin and never replaces one: "signed in again" raises
    // account_epoch from 2 to 3 and is refused although it claims. "Another account object" points
    // at an equal value, 1, so it is the identity of the handle that counts, not what it holds.
    const std::vector<Case> cases = {
        {"an unset pin is claimed", nullptr, nullptr, true, false, true},
        {"an unset pin without a claim refuses", nullptr, nullptr, false, false, false},
        {"the same context passes", claimed, nullptr, false, false, true},
        {"a second claim of the same context passes", claimed, nullptr, true, false, true},
        {"signed in again", claimed, [](auto& c) { c.account_epoch += 1; }, true, false, false},
        {"another account", claimed, [](auto& c) { c.subject = "user_2"; }, false, false, false},
        {"another account object", claimed,
         [](auto& c) { c.account_handle = std::make_shared<int>(1); }, false, false, false},
        {"another workspace", claimed, [](auto& c) { c.workspace_id = "ws_2"; }, false, false,
         false},
        {"the scope moved on", claimed, [](auto& c) { c.scope_generation += 1; }, false, false,
         false},
        {"a local pin refuses the cloud", local, nullptr, true, false, false},
        {"a cloud pin refuses a local step", claimed, nullptr, false, true, false},
        {"a local pin stays local", local, nullptr, false, true, true},
        {"an unset pin becomes local", nullptr, nullptr, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportScopeBinding pin;
        if (c.arrange) c.arrange(pin);
        // The copy shares the account_handle pointer with `first`, so an unmodified copy counts as
        // the same account object.
        auto later = first;
        if (c.other) c.other(later);
        const bool passed =
            c.local ? pin.bind_local().has_value() : pin.bind_cloud(later, c.claim).has_value();
        EXPECT_EQ(passed, c.passes);
        if (!passed) {
            // The step is repeated to read its error, which relies on a refusal leaving the pin
            // unchanged. Local and cloud refusals must be of the same kind.
            EXPECT_EQ(c.local ? pin.bind_local().error().kind()
                              : pin.bind_cloud(later, c.claim).error().kind(),
                      model::StorageError::authorization_revoked().kind());
        }
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime
