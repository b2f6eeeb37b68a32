// Choosing a source path for a column named only by its label.

#include "zevadev/storage/integration/lookup_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::storage {
namespace {

using model::FieldSemantic;
using model::JsonShapePath;

// The optional example is a sample value, from which leaf_path_suggestions can take a kind that
// the path's name does not show.
JsonShapePath leaf(std::string path, std::optional<std::string> example = std::nullopt) {
    return JsonShapePath{std::move(path), "text", 1.0, std::move(example)};
}
// A container entry to set beside leaves: it ranks last in the ordering test and gets no
// suggestion in the last one.
JsonShapePath object(std::string path) { return JsonShapePath{std::move(path), "object", 1.0, {}}; }

TEST(LookupPaths, CandidatesRankNamesAliasesAndCompatibleKinds) {
    struct Case {
        const char* column;
        const char* path;
        std::optional<PathCandidate> expected;
    };
    const std::vector<Case> cases = {
        {"Email", "/email", PathCandidate{1, 0, false, 0, "/email"}},
        {"Email", "/work_email", PathCandidate{1, 0, false, 3, "/work_email"}},
        {"Company", "/company/name", PathCandidate{2, 2, false, 2, "/company/name"}},
        {"Full name", "/person/first_name", PathCandidate{2, 2, false, 33, "/person/first_name"}},
        {"Job title", "/experiences/*/title", PathCandidate{3, 1, false, 2, "/experiences/0/title"}},
        {"Company", "/person/name", std::nullopt},  // a full name is no company
        {"Zorblat", "/zorblat", PathCandidate{1, 0, false, 0, "/zorblat"}},
        {"Zorblat", "/email", std::nullopt},  // no kind: only the name itself
        {"Email", "/*", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.path);
        // With a single path in the shape the answer is empty or one candidate, so ranking between
        // paths plays no part here.
        const std::vector<JsonShapePath> shape = {leaf(c.path)};
        auto got = lookup_path_candidates(shape, lookup_target_for(c.column));
        if (!c.expected) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], *c.expected);
    }
    // A label of unknown kind still makes a target, only without a semantic. The hyphen in E-mail
    // does not hide its kind.
    EXPECT_EQ(lookup_target_for("Zorblat").semantic, std::nullopt);
    EXPECT_EQ(lookup_target_for("E-mail").semantic, FieldSemantic::Email);
}

TEST(LookupPaths, OrderPutsShortLeavesFirstAndTiesByPath) {
    // The object has just two segments and stands first in the input, yet it must end behind
    // leaves that have three.
    const std::vector<JsonShapePath> shape = {object("/contact/email"),
                                              leaf("/contact/details/email"), leaf("/email"),
                                              leaf("/experiences/*/email")};
    auto got = lookup_path_candidates(shape, lookup_target_for("Email"));
    order_path_candidates(got);
    std::vector<std::string> paths;
    for (const auto& c : got) paths.push_back(c.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/email", "/experiences/0/email",
                                               "/contact/details/email", "/contact/email"}));

    // Equal numbers fall back to path order, so a_email moves ahead of b_email. The tie check
    // ignores the path: these two tie, while a fourth number of 4 instead of 3 breaks the tie.
    std::vector<PathCandidate> even = {{1, 0, false, 3, "/b_email"}, {1, 0, false, 3, "/a_email"}};
    order_path_candidates(even);
    EXPECT_EQ(even[0].path, "/a_email");
    EXPECT_TRUE(path_candidates_tie(even[0], even[1]));
    EXPECT_FALSE(path_candidates_tie(even[0], {1, 0, false, 4, "/a_email"}));
}

TEST(LookupPaths, LeafSuggestionsTakeTheExamplesKindFirst) {
    const std::vector<JsonShapePath> shape = {
        leaf("/contact/handle", "ann@acme.com"), leaf("/job_title", "   "), object("/company"),
        leaf("/*"), leaf("/experiences/*/job_title")};
    // The handle becomes Email through its example, and the blank example leaves job_title to its
    // name. The object is skipped. Wildcards turn into 0 in the path but drop out of the label,
    // which leaves the label of /0 empty.
    const std::vector<LeafPathSuggestion> expected = {
        {"/contact/handle", "contact handle", FieldSemantic::Email},
        {"/job_title", "job_title", FieldSemantic::JobTitle},
        {"/0", "", std::nullopt},
        {"/experiences/0/job_title", "experiences job_title", FieldSemantic::JobTitle},
    };
    EXPECT_EQ(leaf_path_suggestions(shape), expected);
}

}  // namespace
}  // namespace zevadev::storage
