/*
 * Reads and writes the members that mark a stored cell as failed or finished, and derives the
 * status chip shown for it. write_error_envelope puts a problem into a cell and
 * read_result_error_envelope gets it back, but only when class, label and message keep to their
 * limits. status_chip_for_value picks label and tone from an error, an outcome with its result, a
 * display hint or older members; status_chip_for_text does so from raw cell text.
 */
#include "zevadev/storage/integration/result_envelope.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zevadev::storage {
namespace {

namespace json = platform::json;

json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    // This reports broken test data without ending the test; the default value returned then lets
    // the remaining cases run.
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value{};
}

// Builds a cell with only an error object. write_string does the quoting and escaping, so a line
// break in a message arrives as valid JSON and is refused by the reader, not by the parser. The
// type is a fixed "x", which the reader must not pass on.
std::string error_cell(std::string_view cls, std::string_view label, std::string_view message) {
    std::string out = R"({"_zevadev_error":{"type":"x","class":)";
    json::write_string(cls, out);
    out += R"(,"label":)";
    json::write_string(label, out);
    out += R"(,"message":)";
    json::write_string(message, out);
    out += "}}";
    return out;
}

TEST(ResultEnvelope, ReadsErrorObjectWithinLimits) {
    struct Case {
        const char* name;
        std::string cell;
        std::optional<ProblemClass> problem;
    };
    // A class has 1 to 64 characters; upper case and hyphens are refused, while digits and
    // underscores pass. A well-formed class that is not known reads as internal, so it still shows
    // as a problem. Labels are counted in characters, not bytes: 40 times e acute is 80 bytes and
    // fits, but 41 letters do not. Control characters are refused in label and message.
    const std::vector<Case> cases = {
        {"known class", error_cell("rate_limited", "Rate limited", "Wait."),
         ProblemClass::rate_limited},
        {"well-formed unknown reads internal", error_cell("quota_9_x", "Quota", "Out."),
         ProblemClass::internal},
        {"64 characters", error_cell(std::string(64, 'a'), "L", "M"), ProblemClass::internal},
        {"65 characters", error_cell(std::string(65, 'a'), "L", "M"), std::nullopt},
        {"upper-case class", error_cell("Rate_limited", "L", "M"), std::nullopt},
        {"hyphen in class", error_cell("rate-limited", "L", "M"), std::nullopt},
        {"empty class", error_cell("", "L", "M"), std::nullopt},
        {"label of 40", error_cell("internal", std::string(40, 'l'), "M"), ProblemClass::internal},
        {"label of 41", error_cell("internal", std::string(41, 'l'), "M"), std::nullopt},
        {"label of 40 wide characters",
         error_cell("internal", [] { std::string s; for (int i = 0; i < 40; ++i) s += "\u00e9"; return s; }(), "M"),
         ProblemClass::internal},
        {"empty message", error_cell("internal", "L", ""), std::nullopt},
        {"message of 201", error_cell("internal", "L", std::string(201, 'm')), std::nullopt},
        {"line break in message", error_cell("internal", "L", "a\nb"), std::nullopt},
        {"C1 control in label", error_cell("internal", "a\u0085", "M"), std::nullopt},
        {"error not an object", R"({"_zevadev_error":"boom"})", std::nullopt},
        {"class not a text", R"({"_zevadev_error":{"class":3,"label":"L","message":"M"}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto problem = read_result_error_envelope(parse(c.cell));
        // Fatal on purpose, because the lines below read both optionals on the strength of this
        // match.
        ASSERT_EQ(problem.has_value(), c.problem.has_value()) << c.name;
        if (!problem) {
            // The key is present, so views still show that the row failed.
            EXPECT_EQ(status_chip_for_value(parse(c.cell)), (StatusChip{"Failed", std::nullopt, Tone::error}))
                << c.name;
            // There is no problem to compare, and the checks after this block would read an empty
            // optional.
            continue;
        }
        EXPECT_EQ(problem->problem, *c.problem) << c.name;
        // The address comes from the class that was read, not from the "x" in the cell. For an
        // unknown class it is therefore that of internal.
        EXPECT_EQ(problem->type_uri, problem_type_uri(*c.problem)) << c.name;
    }
}

TEST(ResultEnvelope, WriteAndReadBack) {
    // The final true is buy_credits, which is written out as the "action" member.
    ResultProblem credits{problem_type_uri(ProblemClass::no_credits), ProblemClass::no_credits,
                          "No credits", "Your workspace is out of Zevadev credits.", true};
    // A plain text cannot take an error member, so it is wrapped as "response" in a new object and
    // kept beside the error.
    const json::Value written = write_error_envelope(json::Value::string("plain"), credits);
    EXPECT_EQ(json::to_compact(written),
              R"({"response":"plain","_zevadev_error":{"type":")" + credits.type_uri +
                  R"(","class":"no_credits","label":"No credits","message":"Your workspace is out of Zevadev credits.","action":"buy_credits"}})");
    EXPECT_EQ(read_result_error_envelope(written), credits);

    // The flag comes from the class, whatever "action" says.
    const auto no_action = read_result_error_envelope(parse(error_cell("no_credits", "N", "M")));
    ASSERT_TRUE(no_action);
    EXPECT_TRUE(no_action->buy_credits);

    ResultProblem stopped{problem_type_uri(ProblemClass::stopped), ProblemClass::stopped, "Stopped",
                          "S", false};
    // The cell already has an error member, so it is replaced at its place between "a" and "b",
    // and the count stays at three.
    const json::Value replaced =
        write_error_envelope(parse(R"({"a":1,"_zevadev_error":null,"b":2})"), stopped);
    ASSERT_EQ(replaced.members().size(), 3u);
    EXPECT_EQ(replaced.members()[1].key, "_zevadev_error");
    // A problem that does not ask for credits writes no action member at all, not an empty one.
    EXPECT_EQ(replaced.members()[1].value.find("action"), nullptr);
}

TEST(ResultEnvelope, ChipOfStoredValue) {
    // 130 characters are over the limit: the chip keeps 119 and adds an ellipsis, 120 in all.
    const std::string long_label(130, 'x');
    struct Case {
        const char* name;
        std::string cell;
        std::optional<StatusChip> chip;
    };
    // A result label serves any outcome here, but an email is used for valid and not for
    // not_found. With a "json" member, a label that starts with a brace or bracket is passed over
    // for the value, then for the outcome's own name. When outcome and hint are both present, the
    // hint gives the text and the outcome the tone. Unknown outcomes and unusable hints are
    // skipped, so later members such as skipped or http_status still count. "007" is read as the
    // number 7.
    const std::vector<Case> cases = {
        {"error object", error_cell("rate_limited", "Rate limited", "Later."),
         StatusChip{"Rate limited", "Later.", Tone::error}},
        {"valid uses email", R"({"_zevadev_outcome":"valid","_zevadev_result":{"email":"a@b.co"}})",
         StatusChip{"a@b.co", std::nullopt, Tone::success}},
        {"not_found ignores email",
         R"({"_zevadev_outcome":"not_found","_zevadev_result":{"email":"a@b.co"}})",
         StatusChip{"Not found", std::nullopt, Tone::warning}},
        {"label for every outcome",
         R"({"_zevadev_outcome":"rejected","_zevadev_result":{"label":"No thanks"}})",
         StatusChip{"No thanks", std::nullopt, Tone::error}},
        {"long label clipped",
         R"({"_zevadev_outcome":"found","_zevadev_result":{"label":")" + long_label + R"("}})",
         StatusChip{std::string(119, 'x') + "\u2026", std::nullopt, Tone::success}},
        {"blank first line",
         R"({"_zevadev_outcome":"found","_zevadev_result":{"label":"  \r\n second \n third"}})",
         StatusChip{"second", std::nullopt, Tone::success}},
        {"json flag refuses brace label",
         R"({"json":{},"_zevadev_outcome":"found","_zevadev_result":{"label":"{a}","value":"v"}})",
         StatusChip{"v", std::nullopt, Tone::success}},
        {"json flag falls back to outcome label",
         R"({"json":[],"_zevadev_outcome":"created","_zevadev_result":{"label":"[1]"}})",
         StatusChip{"Created", std::nullopt, Tone::success}},
        {"no json flag keeps brace label",
         R"({"_zevadev_outcome":"found","_zevadev_result":{"label":"{a}"}})",
         StatusChip{"{a}", std::nullopt, Tone::success}},
        {"outcome tone wins over hint",
         R"({"_zevadev_outcome":"rejected","_zevadev_display":{"label":"Sent","tone":"success"}})",
         StatusChip{"Sent", std::nullopt, Tone::error}},
        {"hint alone", R"({"_zevadev_display":{"label":" Sent ","tone":"success"}})",
         StatusChip{" Sent ", std::nullopt, Tone::success}},
        {"hint with other tone ignored", R"({"_zevadev_display":{"label":"Sent","tone":"info"}})",
         std::nullopt},
        {"blank hint ignored", R"({"_zevadev_display":{"label":"  ","tone":"error"},"skipped":"missing_input"})",
         StatusChip{"Missing input", std::nullopt, Tone::warning}},
        {"unknown outcome is absent", R"({"_zevadev_outcome":"maybe","http_status":201})",
         StatusChip{"201", std::nullopt, Tone::success}},
        {"older error code", R"({"error":"duplicate_email"})",
         StatusChip{"Duplicate email", std::nullopt, Tone::error}},
        {"other error code", R"({"error":"whatever"})",
         StatusChip{"Enrichment failed", std::nullopt, Tone::error}},
        {"condition_false", R"({"skipped":"condition_false"})",
         StatusChip{"Condition not met", std::nullopt, Tone::warning}},
        {"other skip reason", R"({"skipped":"later"})", std::nullopt},
        {"status text 007", R"({"http_status":"007"})", StatusChip{"7", std::nullopt, Tone::warning}},
        {"status 503", R"({"http_status":503})", StatusChip{"503", std::nullopt, Tone::error}},
        {"negative status", R"({"http_status":-1})", std::nullopt},
        {"fractional status", R"({"http_status":200.5})", std::nullopt},
        {"status text with letter", R"({"http_status":"20a"})", std::nullopt},
        {"array", R"([1,2])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(status_chip_for_value(parse(c.cell)), c.chip) << c.name;
}

TEST(ResultEnvelope, ChipOfCellText) {
    struct Case {
        const char* text;
        std::optional<StatusChip> chip;
    };
    // Text that is a number is read as a status. Other words and the array give a plain 200 chip,
    // although the same array as a value has no chip above. Blank text and a lone hyphen give
    // none. Text that opens with a brace but does not parse becomes a warning with its first 40
    // characters and no ellipsis, and a real object goes by its members.
    const std::vector<Case> cases = {
        {"404", StatusChip{"404", std::nullopt, Tone::warning}},
        {" 200 ", StatusChip{"200", std::nullopt, Tone::success}},
        {"word", StatusChip{"200", std::nullopt, Tone::success}},
        {"-", std::nullopt},
        {"   ", std::nullopt},
        {"{not json at all, and rather long for a chip text}",
         StatusChip{"{not json at all, and rather long for a ", std::nullopt, Tone::warning}},
        {"[1,2]", StatusChip{"200", std::nullopt, Tone::success}},
        {R"({"skipped":"condition_false"})", StatusChip{"Condition not met", std::nullopt, Tone::warning}},
    };
    for (const auto& c : cases) EXPECT_EQ(status_chip_for_text(c.text), c.chip) << c.text;
}

TEST(ResultEnvelope, CountSummaryText) {
    // Up to three names are listed. With five, the first three are followed by an ellipsis, while
    // exactly three need none.
    const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
    const std::vector<std::string> three = {"a", "b", "c"};
    // Only a count of 1 takes the singular, so zero reads "0 items". Without names the separator
    // is left out too.
    EXPECT_EQ(count_summary_text(1, "item", {}), "1 item");
    EXPECT_EQ(count_summary_text(0, "item", {}), "0 items");
    EXPECT_EQ(count_summary_text(5, "field", five), "5 fields \u00b7 a, b, c, \u2026");
    EXPECT_EQ(count_summary_text(3, "field", three), "3 fields \u00b7 a, b, c");
}

TEST(ResultEnvelope, ProblemClassNamesRoundTrip) {
    // The cast from an index relies on the classes being numbered from 0 without gaps; a class
    // outside that range would go untested.
    for (std::size_t i = 0; i < kProblemClassCount; ++i) {
        const auto problem = static_cast<ProblemClass>(i);
        EXPECT_EQ(problem_class_from_code(problem_class_name(problem)), problem);
    }
    // Codes must match exactly: a leading space is not trimmed, and the result is empty rather
    // than internal. The fallback to internal belongs to the envelope reader.
    EXPECT_EQ(problem_class_from_code(" internal"), std::nullopt);
    EXPECT_TRUE(problem_type_uri(ProblemClass::rate_limited).ends_with("/problems/rate_limited"));
}

}  // namespace
}  // namespace zevadev::storage
