// Moving steps of a waterfall form between positions and between its two lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_form/steps.hpp"

namespace zevadev::app {
namespace {

using Kind = CredentialChoice::Kind;

// Exercises the moves between a form's two lists: steps, which is the waterfall in order, and
// recommended_steps, which holds the candidates. Forms are put together by hand, changed in place
// by one of the move, drop, add or reset functions, and then both lists are read back as strings
// of provider ids. A step taken out of one list turns up in the other with its key choice intact.
WaterfallFormStep step(std::string provider, Kind kind = Kind::SavedKey) {
    WaterfallFormStep s;
    s.row.provider_id = std::move(provider);
    s.row.method_id = "find";
    // A saved key gets an id made from the provider, so A has key_A; other kinds have an empty id.
    // The row's provider_id is read because the parameter has already been moved from.
    s.row.credential = {kind, kind == Kind::SavedKey ? "key_" + s.row.provider_id : ""};
    s.loaded_credential = s.row.credential;
    return s;
}

WaterfallForm form_of(std::vector<WaterfallFormStep> steps,
                      std::vector<WaterfallFormStep> candidates = {}) {
    WaterfallForm form;
    form.steps = std::move(steps);
    form.recommended_steps = std::move(candidates);
    return form;
}

// Provider ids in these tests are single letters, so the joined string shows order and count at
// once: "BAC" is three steps with B first.
std::string names(const std::vector<WaterfallFormStep>& steps) {
    std::string out;
    for (const auto& s : steps) out += s.row.provider_id;
    return out;
}

TEST(WaterfallSteps, MovesAndDropsKeepEveryStep) {
    struct Case {
        const char* what;
        std::size_t index;
        int delta;
        std::string steps, candidates;
    };
    // A delta of zero removes the step and appends it to the candidates, so removing B turns X
    // into XB. A move that would leave the list is ignored, not clamped: index 1 with -5 gives
    // ABC, not BAC.
    for (const Case& c : {Case{"up", 1, -1, "BAC", ""}, Case{"down", 1, +1, "ACB", ""},
                          Case{"first up", 0, -1, "ABC", ""}, Case{"last down", 2, +1, "ABC", ""},
                          Case{"remove", 1, 0, "AC", "XB"}, Case{"gone index", 3, 0, "ABC", "X"},
                          Case{"far up", 1, -5, "ABC", ""}}) {
        auto form = form_of({step("A"), step("B"), step("C")}, {step("X")});
        move_waterfall_step(form, c.index, c.delta);
        EXPECT_EQ(names(form.steps), c.steps) << c.what;
        // An empty string here means the candidates are not compared; X is still in that list.
        if (!c.candidates.empty()) {
            EXPECT_EQ(names(form.recommended_steps), c.candidates) << c.what;
        }
    }
    struct Drop {
        std::size_t dragged, target;
        std::string steps;
    };
    // The dragged step is taken out and inserted at the target's index: A from 0 onto 2 leaves BC
    // and then gives BCA. Index 3 is past the end, and as either argument it changes nothing.
    for (const Drop& d : {Drop{0, 2, "BCA"}, Drop{2, 0, "CAB"}, Drop{1, 1, "ABC"}, Drop{3, 0, "ABC"},
                          Drop{0, 3, "ABC"}}) {
        auto form = form_of({step("A"), step("B"), step("C")});
        drop_waterfall_step(form, d.dragged, d.target);
        EXPECT_EQ(names(form.steps), d.steps) << d.dragged << " onto " << d.target;
    }
}

TEST(WaterfallSteps, ARemovedStepComesBackAsItWas) {
    auto form = form_of({step("A", Kind::Managed)});
    move_waterfall_step(form, 0, 0);
    EXPECT_TRUE(form.steps.empty());
    ASSERT_EQ(names(form.recommended_steps), "A");
    // A candidate has to match on both provider and method.
    add_waterfall_step(form, "A", "other_method");  // no such candidate
    EXPECT_TRUE(form.steps.empty());
    add_waterfall_step(form, "A", "find");
    ASSERT_EQ(names(form.steps), "A");
    // The key choice made before the removal survives the round trip.
    EXPECT_EQ(form.steps[0].row.credential.kind, Kind::Managed);
    EXPECT_TRUE(form.recommended_steps.empty());
}

TEST(WaterfallSteps, AnAddedCandidateGoesLast) {
    // Both A candidates share the same provider and method and differ only in their key, so the
    // position in the list decides which one is taken.
    auto form = form_of({step("B")}, {step("A"), step("C"), step("A", Kind::Managed)});
    add_waterfall_step(form, "A", "find");
    EXPECT_EQ(names(form.steps), "BA");
    EXPECT_EQ(form.steps[1].row.credential.kind, Kind::SavedKey) << "the first candidate of the pair";
    EXPECT_EQ(names(form.recommended_steps), "CA");
}

TEST(WaterfallSteps, ResetFollowsThePackAndTheKeys) {
    const PackMembers members = {{"A", "find"}, {"B", "find"}, {"C", "find"}};
    // B has a saved key and C a managed one, so both become steps in pack order. A belongs to the
    // pack but has only DefaultKey, and X has a key but is no member, so these two end up as
    // candidates.
    auto form = form_of({step("B"), step("X")}, {step("A", Kind::DefaultKey), step("C", Kind::Managed)});
    reset_waterfall_steps(form, members);
    EXPECT_EQ(names(form.steps), "BC");
    EXPECT_EQ(names(form.recommended_steps), "AX");

    // The same method stands in both lists. The copy with a usable key wins the step's place, and
    // the other stays as a candidate and is not discarded.
    auto twice = form_of({step("A", Kind::DefaultKey)}, {step("A", Kind::SavedKey)});
    reset_waterfall_steps(twice, members);
    ASSERT_EQ(names(twice.steps), "A");
    EXPECT_EQ(twice.steps[0].row.credential.kind, Kind::SavedKey);
    EXPECT_EQ(twice.recommended_steps[0].row.credential.kind, Kind::DefaultKey);

    auto nothing = form_of({step("A"), step("B")}, {step("C")});
    // With no members every step becomes a candidate, the former steps ahead of the former
    // candidates.
    reset_waterfall_steps(nothing, {});
    EXPECT_TRUE(nothing.steps.empty());
    EXPECT_EQ(names(nothing.recommended_steps), "ABC") << "equal standing keeps the order";
}

}  // namespace
}  // namespace zevadev::app
