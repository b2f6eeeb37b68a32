/*
 * Checks the rules around an enrichment run, then the commit short id helpers. Run options go
 * through a table that compares the error's display text, with an empty text for a pass. The
 * remaining run tests cover the key text of a paid call, the precedence between credential sources
 * and the refusal of blank text. The last two tests cover the short id format and the splitting of
 * an identifier into title words.
 */
#include "zevadev/model/run_mode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevadev/model/commit_short_id.hpp"

namespace zevadev::model {
namespace {

// Sets only the mode and the record list and leaves the other members at their defaults. No list
// (nullopt) differs from an empty list: the first passes validation, the second is refused.
EnrichmentRunOptions options(EnrichmentRunMode mode,
                             std::optional<std::vector<std::string>> ids = std::nullopt) {
    EnrichmentRunOptions o;
    o.mode = std::move(mode);
    o.record_ids = std::move(ids);
    return o;
}

TEST(RunModeTest, ChecksRunOptions) {
    using M = EnrichmentRunMode;
    // These two lists differ by one id and pin the limit: 100 records pass and 101 are refused.
    std::vector<std::string> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back("rec_" + std::to_string(i));
    std::vector<std::string> hundred_one = hundred;
    hundred_one.push_back("rec_x");
    // The helper takes no predicate, so this case is prepared by hand.
    EnrichmentRunOptions with_predicate = options({M::All{}});
    with_predicate.predicate_id = "p";
    struct Row {
        EnrichmentRunOptions options;
        std::string error;  // display, "" = passes
    };
    // Ranges start at 1 and may not run backwards. From start 1, an end of 2^63 passes and 2^63 +
    // 1 is refused. A record list is accepted with All but not with First, and one malformed or
    // repeated id refuses the whole list.
    const std::vector<Row> rows = {
        {options({M::First{1}}), ""},
        {options({M::First{0}}), "invalid enrichment run range"},
        {options({M::Range{1, 1}}), ""},
        {options({M::Range{0, 3}}), "invalid enrichment run range"},
        {options({M::Range{3, 2}}), "invalid enrichment run range"},
        {options({M::Range{1, 9'223'372'036'854'775'808ull}}), ""},
        {options({M::Range{1, 9'223'372'036'854'775'809ull}}), "invalid enrichment run range"},
        {options({M::Record{"rec_1"}}), ""},
        {options({M::Record{std::string(129, 'a')}}), "invalid record"},
        {options({M::Record{"rec-1"}}), "invalid record"},
        {with_predicate, "invalid enrichment run predicate"},
        {options({M::All{}}, hundred), ""},
        {options({M::First{5}}, std::vector<std::string>{"a"}), "invalid enrichment run records"},
        {options({M::All{}}, std::vector<std::string>{}), "invalid enrichment run records"},
        {options({M::All{}}, hundred_one), "invalid enrichment run records"},
        {options({M::All{}}, std::vector<std::string>{"a", "b-c"}),
         "invalid enrichment run records"},
        {options({M::All{}}, std::vector<std::string>{"a", "a"}), "invalid enrichment run records"},
    };
    for (const Row& row : rows) {
        auto r = validate_enrichment_run_mode(row.options);
        EXPECT_EQ(r ? std::string() : r.error().display(), row.error);
    }
}

TEST(RunModeTest, PaidCallKeysAndCredentials) {
    // The key is JSON with a fixed member order, and its values are escaped: p" is written as p\",
    // so a quote in an id can't end the member early.
    EXPECT_EQ(build_paid_call_key("p", "rec_1", "ab", "cd"),
              R"({"provider_id":"p","record_id":"rec_1","input_hash":"ab","config_hash":"cd"})");
    EXPECT_EQ(build_paid_call_key("p\"", "r", "", "\\"),
              R"({"provider_id":"p\"","record_id":"r","input_hash":"","config_hash":"\\"})");
    // Sources are added from weakest to strongest and earlier ones stay set, so each result shows
    // which source wins: the explicit argument, then the config's own id, then the custom HTTP
    // method's id.
    EnrichmentConfig config;
    EXPECT_EQ(effective_credential_id(config, std::nullopt), std::nullopt);
    config.custom_http = CustomHttpMethodConfig{};
    config.custom_http->credential_id = "from_method";
    EXPECT_EQ(effective_credential_id(config, std::nullopt), "from_method");
    config.credential_id = "own";
    EXPECT_EQ(effective_credential_id(config, std::nullopt), "own");
    EXPECT_EQ(effective_credential_id(config, std::string("explicit")), "explicit");
    // Accepted text comes back untrimmed.
    EXPECT_EQ(non_blank_text("provider", " x "), " x ");
    // U+00A0 is a no-break space, so the blank check covers more than ASCII white space.
    EXPECT_EQ(non_blank_text("provider", "\u00a0\t").error().display(), "provider cannot be empty");
}

TEST(CommitShortIdTest, Alphabet) {
    EXPECT_TRUE(is_commit_short_id("0a1b2c3"));
    EXPECT_TRUE(is_commit_short_id("zyxwvtk"));
    // An id has exactly seven characters. Upper case, a space and the letters i, l, o and u are
    // refused.
    for (const char* bad :
         {"0a1b2c", "0a1b2c34", "0A1B2C3", "0a1b2ci", "0a1b2cl", "0a1b2co", "0a1b2cu", "0a1b2c "})
        EXPECT_FALSE(is_commit_short_id(bad)) << bad;
}

TEST(CommitShortIdTest, TitleWords) {
    struct Row {
        std::string text;
        std::vector<std::string> words;
    };
    // Underscores and hyphens separate words, and a run of them produces no empty word: __a--b_
    // gives A and B. Upper-casing can lengthen a word, as ß becomes SS.
    const std::vector<Row> rows = {
        {"provider_id-x", {"Provider", "Id", "X"}},
        {"__a--b_", {"A", "B"}},
        {"ßeta", {"SSeta"}},
        {"élan", {"Élan"}},
        {"1st", {"1st"}},
        {"", {}},
        {"µ_x", {"\u039c", "X"}},  // above U+00B4: the full mapping, Greek capital mu
        {"ª", {"ª"}},              // U+00AA is below it and stays
    };
    for (const Row& row : rows) {
        TitleWordSplit split(row.text);
        // The split object keeps its position between calls, and the loop ends when no word is
        // left.
        std::vector<std::string> words;
        while (auto w = next_title_word(split)) words.push_back(*w);
        EXPECT_EQ(words, row.words) << row.text;
    }
}

}  // namespace
}  // namespace zevadev::model
