/*
 * Pins how a provider's answer becomes the JSON that is stored: the sentence and class for a
 * failure, the members added to a success or failure, the removal of unwanted paths, and the
 * trimming of answers above kStoredAnswerLimit. Most expectations compare compact JSON text, so
 * member order is part of the contract and not only content. Removing a member moves the last one
 * into its place, which explains several expected orders that look shuffled. The tests share no
 * state; they build their inputs with the two helpers at the top.
 */
#include "zevadev/storage/integration/answer_trim.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevadev/storage/integration/failure_texts.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;

// A bad literal fails the test through a non-fatal expectation and yields a default value, so the
// caller carries on without dereferencing an empty result.
json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value{};
}

// An object {"pad":"xxx..."} whose compact text is exactly `bytes` long.
json::Value sized_answer(std::size_t bytes, std::string_view key = "pad") {
    // The empty frame {"":""} is 7 bytes, so with the key "pad" the overhead is 10 and the value
    // gets bytes - 10 characters. The subtraction is unsigned: bytes must be at least the
    // overhead. The letter x needs no escaping, so one character is one byte of output.
    const std::size_t overhead = std::string(R"({"":""})").size() + key.size();
    json::Value v = json::Value::object();
    v.append(std::string(key), json::Value::string(std::string(bytes - overhead, 'x')));
    EXPECT_EQ(compact_json_size(v), bytes);
    return v;
}

// The table fixes the exact wording with and without a provider name. Without one, a sentence
// either says "the provider" or leaves the name out, as in "Your account isn't allowed". Some
// classes, such as stopped and no_credits, ignore the name even when it is given.
TEST(FailureTexts, Sentences) {
    const std::optional<std::string> acme = "Acme";
    struct Case {
        ProblemClass problem;
        std::optional<std::string> name;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {ProblemClass::provider_response_lost, acme,
         "Acme did not answer in time, so this row has no result. Acme may still bill your key if "
         "it processed the request."},
        {ProblemClass::provider_response_lost, std::nullopt,
         "The provider did not answer in time, so this row has no result. The provider may still "
         "bill your key if it processed the request."},
        {ProblemClass::provider_circuit_open, std::nullopt,
         "Not sent: the provider was returning errors, so we paused this job. Nothing was charged."},
        {ProblemClass::forbidden, acme, "Your Acme account isn't allowed to use this endpoint or plan."},
        {ProblemClass::forbidden, std::nullopt, "Your account isn't allowed to use this endpoint or plan."},
        {ProblemClass::credential_unavailable, acme,
         "Zevadev couldn't use your Acme API key. Check it in Settings \u2192 Integrations."},
        {ProblemClass::stopped, acme, "Stopped before this row ran. Nothing was charged."},
        {ProblemClass::no_credits, acme, "Your workspace is out of Zevadev credits."},
        {ProblemClass::internal, acme, "Something went wrong on our side. Run this row again."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(problem_message(c.problem, c.name), c.sentence) << problem_class_name(c.problem);
    }
    // Walking the enum by index relies on its values running from 0 to kProblemClassCount - 1
    // without gaps. A class added to the enum is covered here even if the table above has no row
    // for it.
    for (std::size_t i = 0; i < kProblemClassCount; ++i) {
        const auto p = static_cast<ProblemClass>(i);
        // Unlisted providers get the fixed words; every sentence fits an error object.
        const ResultProblem problem = problem_for_class(p, "not_in_any_catalog");
        EXPECT_EQ(problem.message, problem_message(p, std::nullopt));
        // The offer to buy credits belongs to one class only, so a new class that sets the flag
        // fails here.
        EXPECT_EQ(problem.buy_credits, p == ProblemClass::no_credits);
        EXPECT_LE(problem.message.size(), 200u);
        // A round trip through an empty object: what the writer puts in the envelope has to be
        // enough for the reader to rebuild an equal problem.
        EXPECT_EQ(read_result_error_envelope(write_error_envelope(json::Value::object(), problem)),
                  problem);
    }
}

// The 4xx codes are mapped one by one: 408 counts as an unavailable provider and not as bad input.
// A redirect such as 302 and a call with no status at all also end as provider_unavailable.
TEST(FailureTexts, ClassByStatus) {
    const std::vector<std::pair<std::optional<std::uint16_t>, ProblemClass>> cases = {
        {400, ProblemClass::invalid_input},        {422, ProblemClass::invalid_input},
        {404, ProblemClass::invalid_input},        {401, ProblemClass::auth_failed},
        {402, ProblemClass::payment_required},     {403, ProblemClass::forbidden},
        {408, ProblemClass::provider_unavailable}, {429, ProblemClass::rate_limited},
        {500, ProblemClass::provider_unavailable}, {503, ProblemClass::provider_unavailable},
        {302, ProblemClass::provider_unavailable}, {std::nullopt, ProblemClass::provider_unavailable},
    };
    for (const auto& [status, problem] : cases) {
        // The 0 is only a label for the failure output when there is no status; the function
        // itself receives the empty optional.
        EXPECT_EQ(problem_class_for_http_status(status), problem) << status.value_or(0);
    }
}

TEST(FailureTexts, RefusedInputSentenceIsCleanedAndCut) {
    // Outer blanks go, and the newline and the tab each become a space, so the provider's text
    // stays on one line inside the sentence.
    EXPECT_EQ(refused_input_message(std::nullopt, "  bad\nemail\there "),
              "The provider refused this row's input: bad email here");
    // The limit applies to the whole sentence and not to the provider's text alone. "Acme refused
    // this row's input: " takes 31 bytes, so at most 169 of the 300 letters can fit within 200.
    const std::string cut = refused_input_message(std::string("Acme"), std::string(300, 'm'));
    EXPECT_EQ(cut.size(), 200u);
    EXPECT_TRUE(cut.starts_with("Acme refused this row's input: mmm"));
}

// Success puts http_status before the response, failure puts it after. In the last case
// _zevadev_outcome goes first and http_status, the last member, takes its place; then
// _zevadev_result goes and b takes its place. The status is then overwritten where it stands, 200
// to 404, and _zevadev_trimmed stays, which gives the order http_status, a, b, _zevadev_trimmed.
TEST(AnswerForms, SuccessAndFailureShapes) {
    const auto success = stored_success_answer(json::Value::string("hi"), 200);
    ASSERT_TRUE(success.is_json());
    EXPECT_EQ(success.as_text(), R"({"http_status":200,"response":"hi"})");
    EXPECT_EQ(json::to_compact(stored_failure_answer(json::Value::string("hi"), 500)),
              R"({"response":"hi","http_status":500})");
    // Reserved members go, the last member moving into each freed place.
    EXPECT_EQ(json::to_compact(stored_failure_answer(
                  parse(R"({"_zevadev_outcome":"valid","a":1,"_zevadev_result":{},"_zevadev_trimmed":{},"b":2,"http_status":200})"),
                  404)),
              R"({"http_status":404,"a":1,"b":2,"_zevadev_trimmed":{}})");
}

// Follows one refused answer from the provider's body to a full failure cell, and from that cell
// to the much smaller stub.
TEST(AnswerForms, FailedAnswerCellAndStub) {
    const json::Value answer = parse(R"({"detail":"x","output":[{"encrypted_content":"e","k":1}]})");
    const std::vector<std::string_view> ignored = {"/output/*/encrypted_content"};
    // The provider's own words and the ignored path are both given here: the words reach the
    // envelope's message in their one-line form, and the path strips encrypted_content from the
    // stored body while its neighbour k stays.
    const FailedAnswer refused = failed_answer_cell("not_listed", 422, answer, ProblemClass::invalid_input,
                                                    std::string("bad\nvalue"), ignored);
    EXPECT_EQ(refused.problem, ProblemClass::invalid_input);
    EXPECT_EQ(json::to_compact(*refused.value.find("output")), R"([{"k":1}])");
    const auto problem = read_result_error_envelope(refused.value);
    // Fatal on purpose, since the next lines dereference the optional.
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->message, "The provider refused this row's input: bad value");
    EXPECT_EQ(problem->label, "Invalid input");

    // With no words from the provider, the message falls back to the fixed sentence of the class.
    const FailedAnswer plain =
        failed_answer_cell("not_listed", 422, answer, ProblemClass::invalid_input, std::nullopt, {});
    EXPECT_EQ(read_result_error_envelope(plain.value)->message,
              "The provider couldn't use this row's input.");

    // The stub does not carry over the provider's words: "bad value" is gone and the fixed
    // sentence of the class is back. An envelope appears only when the input has one, so the plain
    // {"a":1} below gives a single error member.
    const json::Value stub = error_stub(refused.value, ProblemClass::invalid_input);
    EXPECT_EQ(stub.members().size(), 2u);
    EXPECT_EQ(stub.find("_zevadev_error")->find("message")->as_string(),
              "The provider couldn't use this row's input.");
    EXPECT_EQ(json::to_compact(error_stub(parse(R"({"a":1})"), ProblemClass::stopped)),
              R"({"error":"stopped"})");
}

// A path is split at slashes, and a star stands for each array element or each member value. A
// path that matches nothing leaves the answer as it was.
TEST(AnswerForms, RemoveJsonPath) {
    struct Case {
        const char* name;
        const char* answer;
        const char* path;
        const char* expected;
    };
    // Three rows mark the edges of the path syntax. A number is not an array index, so /o/0/e
    // removes nothing. In /a~1b the ~1 stands for a slash inside a name, so the member a/b is
    // meant. Removing a from a, b, c moves c to the front, giving c, b.
    const std::vector<Case> cases = {
        {"every element", R"({"output":[{"e":1,"k":2},{"e":3}]})", "/output/*/e",
         R"({"output":[{"k":2},{}]})"},
        {"every member value", R"({"output":{"a":{"e":1},"b":{"e":2,"f":3}}})", "/output/*/e",
         R"({"output":{"a":{},"b":{"f":3}}})"},
        {"missing member", R"({"other":1})", "/output/*/e", R"({"other":1})"},
        {"star last on object", R"({"o":{"a":1,"b":2}})", "/o/*", R"({"o":{}})"},
        {"star last on array", R"({"o":[1,2]})", "/o/*", R"({"o":[]})"},
        {"index not addressed", R"({"o":[{"e":1}]})", "/o/0/e", R"({"o":[{"e":1}]})"},
        {"escaped segment", R"({"a/b":1,"c~d":2})", "/a~1b", R"({"c~d":2})"},
        {"last member moves in", R"({"a":1,"b":2,"c":3})", "/a", R"({"c":3,"b":2})"},
    };
    for (const auto& c : cases) {
        // Removal changes the value in place, so each case parses its own copy.
        json::Value v = parse(c.answer);
        const std::vector<std::string_view> paths = {c.path};
        remove_json_paths(v, paths);
        EXPECT_EQ(json::to_compact(v), c.expected) << c.name;
    }
}

// The limit is inclusive: an answer of exactly kStoredAnswerLimit bytes comes back without a
// marker, while a longer one loses a member and gains one.
TEST(AnswerTrim, LimitAndMarker) {
    const json::Value empty_outputs = json::Value::object();
    const auto exact = trim_answer(sized_answer(kStoredAnswerLimit), empty_outputs, {});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->find("_zevadev_trimmed"), nullptr);

    json::Value over = sized_answer(kStoredAnswerLimit + 1, "big");
    over.append("small", json::Value::string("s"));
    over.append("http_status", json::Value::from_u64(200));
    // Taken once all members are in place, because the marker's bytes field reports the size of
    // the whole answer before trimming, not the size left over.
    const std::size_t before = compact_json_size(over);
    // The dropped size counts the value alone, quotes included but not the key. Here the frame and
    // key take 10 of the kStoredAnswerLimit + 1 bytes and the quotes add 2, so the value measures
    // kStoredAnswerLimit - 7.
    const std::size_t big_size = compact_json_size(*over.find("big"));
    const auto trimmed = trim_answer(over, empty_outputs, {});
    ASSERT_TRUE(trimmed);
    // The result is measured with its marker inside, so the marker has to fit within the limit as
    // well.
    EXPECT_LE(compact_json_size(*trimmed), kStoredAnswerLimit);
    EXPECT_EQ(trimmed->find("big"), nullptr);
    ASSERT_NE(trimmed->find("small"), nullptr);
    EXPECT_EQ(json::to_compact(*trimmed->find("_zevadev_trimmed")),
              R"({"bytes":)" + std::to_string(before) + R"(,"dropped":{"big":)" +
                  std::to_string(big_size) + "}}");
}

TEST(AnswerTrim, OutputsAndIgnoredPaths) {
    // The only large member is an output field: it stays, so nothing fits.
    json::Value answer = sized_answer(kStoredAnswerLimit + 10, "email");
    const json::Value outputs = parse(R"({"email":"kept"})");
    // A name in the outputs protects the member of that name, even with a null value, and the null
    // does not replace the large text. With no other member to drop, the result is nullopt.
    EXPECT_EQ(trim_answer(answer, parse(R"({"email":null})"), {}), std::nullopt) << "output field kept";

    // Outputs copied in, except reserved and protected names.
    json::Value with_reserved = sized_answer(kStoredAnswerLimit + 10, "blob");
    // The answer's own provider and operation must survive the outputs below, which carry X and Y
    // under the same names. Only email is copied in, since _zevadev_result is reserved.
    with_reserved.append("provider", json::Value::string("p"));
    with_reserved.append("operation", json::Value::string("o"));
    const auto copied = trim_answer(
        with_reserved,
        parse(R"({"provider":"X","operation":"Y","_zevadev_result":{},"email":"a@b.co"})"), {});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->find("provider")->as_string(), "p");
    EXPECT_EQ(copied->find("operation")->as_string(), "o");
    EXPECT_EQ(copied->find("_zevadev_result"), nullptr);
    EXPECT_EQ(copied->find("email")->as_string(), "a@b.co");

    // Fits after the ignored paths went, yet still drops its largest candidate.
    json::Value ignorable = sized_answer(kStoredAnswerLimit + 10, "noise");
    ignorable.append("first", json::Value::string("0123456789"));
    ignorable.append("second", json::Value::string("01"));
    const std::vector<std::string_view> ignored = {"/noise"};
    const auto dropped = trim_answer(ignorable, outputs, ignored);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->find("first"), nullptr);
    EXPECT_NE(dropped->find("second"), nullptr);
    // Only members dropped for size are recorded, so noise is not listed. The value of first is 10
    // digits plus 2 quotes, 12 bytes, against 4 for second, which makes it the largest candidate.
    EXPECT_EQ(json::to_compact(*dropped->find("_zevadev_trimmed")->find("dropped")), R"({"first":12})");

    // Dropping pad would be enough to make this answer fit, so the nullopt comes from the outputs:
    // a string is not an object and is refused.
    EXPECT_EQ(trim_answer(sized_answer(kStoredAnswerLimit + 1), json::Value::string("x"), {}),
              std::nullopt);
}

// The members add up to a little over 90,000 bytes. Dropping large, 40,000 letters plus 2 quotes,
// leaves about 50,000, which fits, so trimming stops there and mid stays although it was added
// first. The test depends on kStoredAnswerLimit lying between those two totals.
TEST(AnswerTrim, DropsLargestFirstInOrder) {
    json::Value answer = json::Value::object();
    answer.append("mid", json::Value::string(std::string(30000, 'm')));
    answer.append("large", json::Value::string(std::string(40000, 'l')));
    answer.append("tiny", json::Value::string("t"));
    answer.append("small", json::Value::string(std::string(20000, 's')));
    const auto trimmed = trim_answer(answer, json::Value::object(), {});
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(json::to_compact(*trimmed->find("_zevadev_trimmed")->find("dropped")),
              R"({"large":40002})");
    EXPECT_NE(trimmed->find("mid"), nullptr);
}

}  // namespace
}  // namespace zevadev::storage
