// A stored run condition shown with field labels in place of field ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/condition.hpp"

namespace zevadev::app {
namespace {

TEST(RunConditionTextTest, FieldIdsBecomeLabels) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"fld_email", "Email"}, {"fld_score", "Score"}, {"fld_email", "Second"}};
    struct Case {
        const char* stored;
        const char* shown;
    };
    for (const Case& c : std::vector<Case>{
             {"{fld_email} != \"\"", "{Email} != \"\""},
             {"AND({fld_email}, {fld_score} > 5)", "AND({Email}, {Score} > 5)"},
             {"no braces at all", "no braces at all"},
             {"{} and {fld_score}", "{} and {Score}"},
             {"lone { brace", "lone { brace"},
             {"{unknown} = 1", "{unknown} = 1"},
             {"{a{fld_email}", "{a{fld_email}"},  // the name runs to the first "}"
             {"", ""},
         })
        EXPECT_EQ(rewrite_condition_field_refs(c.stored, pairs), c.shown) << c.stored;
}

}  // namespace
}  // namespace zevadev::app
