/*
 * Checks the code and sentence that each cloud request error gives to the user. One test compares
 * chosen pairs word for word, and the other walks through the enum values to find a missing
 * sentence or a code used by two kinds.
 */
#include "zevadev/desktop_cloud/cloud_request_error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zevadev::desktop_cloud {
namespace {

using Kind = CloudRequestError::Kind;
using Reason = CloudRequestError::AggregateReason;

TEST(CloudRequestErrorTest, AggregateReasonsHaveTheirOwnTexts) {
    struct Case {
        CloudRequestError error;
        const char* code;
        const char* sentence;
    };
    // A kind and an aggregate reason may share a code and still differ in their sentence:
    // not_found speaks of an item in one and of a table in the other.
    const Case cases[] = {
        {{Kind::InvalidRequest}, "invalid_request", "Check the values and try again."},
        {CloudRequestError::aggregate(Reason::InvalidRequest), "invalid_request",
         "Check this block's fields and calculation."},
        {{Kind::NotFound}, "not_found", "That item no longer exists."},
        {CloudRequestError::aggregate(Reason::NotFound), "not_found", "Table was deleted."},
        {CloudRequestError::aggregate(Reason::FormulaOverride), "aggregate_formula_override",
         "Clear manually edited formula cells before calculating totals."},
        {CloudRequestError::aggregate(Reason::Timeout), "aggregate-timeout",
         "This calculation took too long. Try a simpler calculation."},
        {{Kind::ClientUpdateRequired}, "client_update_required",
         "Update Zevadev to make this change."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(cloud_error_code(c.error), c.code);
        EXPECT_EQ(cloud_error_message(c.error), c.sentence);
    }
}

TEST(CloudRequestErrorTest, EveryKindAndReasonHasACodeAndASentence) {
    std::set<std::string> kind_codes;
    // The loop relies on ClientUpdateRequired being the last value; a kind added after it would
    // not be visited.
    for (int k = 0; k <= static_cast<int>(Kind::ClientUpdateRequired); ++k) {
        // Aggregate takes its text from a reason, so the second loop covers it.
        if (static_cast<Kind>(k) == Kind::Aggregate) continue;
        const CloudRequestError error{static_cast<Kind>(k)};
        EXPECT_FALSE(cloud_error_message(error).empty());
        // insert reports false for a code already in the set, which catches two kinds with the
        // same code.
        EXPECT_TRUE(kind_codes.insert(std::string(cloud_error_code(error))).second);
    }
    EXPECT_EQ(kind_codes.size(), 14u);
    int underscored = 0;
    for (int r = 0; r <= static_cast<int>(Reason::Unavailable); ++r) {
        const auto error = CloudRequestError::aggregate(static_cast<Reason>(r));
        EXPECT_FALSE(cloud_error_message(error).empty());
        if (cloud_error_code(error).starts_with("aggregate_")) ++underscored;
    }
    // Only aggregate_formula_override has this prefix; aggregate-timeout is spelled with a hyphen
    // and does not count.
    EXPECT_EQ(underscored, 1);
}

}  // namespace
}  // namespace zevadev::desktop_cloud
