/*
 * Round-trips enrichment run modes and outcome scopes through their JSON reader and writer: text
 * is read into a value, written back and compared with one canonical spelling. Input may be an
 * object or a positional array, while output is an object that starts with kind. Two helpers turn
 * a refusal into the word error, so accepted and refused inputs can share a table. One further
 * test shows that limits on the numbers are applied after reading, by
 * validate_enrichment_run_mode.
 */
#include "zevadev/model/run_mode_json.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

namespace json = platform::json;

// A malformed document and a refused member both end as the same word here, so the table shows
// that an input failed but not why.
std::string read_and_write_mode(std::string_view text) {
    auto mode = json::read_text(text, [](const json::Reader& r) { return read_enrichment_run_mode(r); });
    if (!mode) return "error";
    std::string out;
    write_enrichment_run_mode(*mode, out);
    return out;
}

// The canonical form starts with a brace, so the bare word error can't be confused with a
// successful result.
std::string read_and_write_scope(std::string_view text) {
    auto scope = json::read_text(text, [](const json::Reader& r) { return read_enrichment_outcome_scope(r); });
    if (!scope) return "error";
    std::string out;
    write_enrichment_outcome_scope(*scope, out);
    return out;
}

TEST(EnrichmentRunModeJson, ReadsEveryFormAndWritesTheCanonicalOne) {
    struct Case {
        const char* text;
        const char* written;  // "error" when refused
    };
    for (const Case& c : {
             // Member order is free and members the kind doesn't use are dropped, so kind all with
             // count 3 comes back as kind all alone. In the array form the values follow the kind
             // by position: ["range",1,20] becomes start 1 and end 20, and one element too few or
             // too many is refused. Counts go up to 18446744073709551615, but -1, 1.0 and "5" are
             // not taken as counts.
             Case{R"({"count":5,"kind":"first"})", R"({"kind":"first","count":5})"},
             Case{R"({"kind":"first","count":0})", R"({"kind":"first","count":0})"},
             Case{R"({"kind":"first","count":18446744073709551615})",
                  R"({"kind":"first","count":18446744073709551615})"},
             Case{R"({"kind":"range","start":3,"end":3})", R"({"kind":"range","start":3,"end":3})"},
             Case{R"({"kind":"record","record_id":"","x":1})", R"({"kind":"record","record_id":""})"},
             Case{R"({"kind":"record","record_id":"a\"b"})", R"({"kind":"record","record_id":"a\"b"})"},
             Case{R"({"kind":"all","count":3})", R"({"kind":"all"})"},
             Case{R"(["range",1,20])", R"({"kind":"range","start":1,"end":20})"},
             Case{R"(["record","r_1"])", R"({"kind":"record","record_id":"r_1"})"},
             Case{R"(["all"])", R"({"kind":"all"})"},
             Case{R"({"kind":"first","count":-1})", "error"},
             Case{R"({"kind":"first","count":1.0})", "error"},
             Case{R"({"kind":"first","count":"5"})", "error"},
             Case{R"({"kind":"first"})", "error"},
             Case{R"({"kind":"first","count":1,"count":2})", "error"},
             Case{R"({"kind":"all","kind":"all"})", "error"},
             Case{R"({"count":1})", "error"},
             Case{R"({"kind":"First","count":1})", "error"},
             Case{R"({"kind":"record","record_id":5})", "error"},
             Case{R"("all")", "error"},
             Case{R"(["range",1])", "error"},
             Case{R"(["range",1,2,3])", "error"},
             Case{R"(["all",1])", "error"},
             Case{"[]", "error"},
         }) {
        EXPECT_EQ(read_and_write_mode(c.text), c.written) << c.text;
    }
}

TEST(EnrichmentRunModeJson, ReaderLeavesLimitsToTheRunOptionCheck) {
    auto mode = json::read_text(R"({"kind":"first","count":0})",
                                [](const json::Reader& r) { return read_enrichment_run_mode(r); });
    // Stops the test on failure, because mode is dereferenced next.
    ASSERT_TRUE(mode);
    // The count of 0 that the reader let through is refused here, so a mode read from JSON still
    // has to be validated before its limits can be relied on.
    auto checked = validate_enrichment_run_mode(EnrichmentRunOptions{*mode, std::nullopt, false, std::nullopt});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(), "invalid enrichment run range");
}

TEST(EnrichmentOutcomeScopeJson, ReadsEveryFormAndWritesTheCanonicalOne) {
    struct Case {
        const char* text;
        const char* written;
    };
    for (const Case& c : {
             // Class is optional for error, and null means the same as leaving it out. It may be a
             // bare name or an object whose single member is the name with a null value, but not a
             // number or an array. Kind stopped ignores class, even an unknown one such as x.
             Case{R"({"kind":"stopped"})", R"({"kind":"stopped"})"},
             Case{R"({"kind":"stopped","class":"x"})", R"({"kind":"stopped"})"},
             Case{R"({"kind":"error"})", R"({"kind":"error"})"},
             Case{R"({"kind":"error","class":null})", R"({"kind":"error"})"},
             Case{R"({"class":"error_provider","kind":"error"})", R"({"kind":"error","class":"error_provider"})"},
             Case{R"({"kind":"error","class":{"error_internal":null}})", R"({"kind":"error","class":"error_internal"})"},
             Case{R"(["error","stopped_by_user"])", R"({"kind":"error","class":"stopped_by_user"})"},
             Case{R"(["error"])", R"({"kind":"error"})"},
             Case{R"({"kind":"error","class":2})", "error"},
             Case{R"({"kind":"error","class":"provider"})", "error"},
             Case{R"({"kind":"error","class":["error_provider"]})", "error"},
             Case{R"({"kind":"Error"})", "error"},
             Case{R"({"kind":"stop"})", "error"},
             Case{R"(["error","error_provider","x"])", "error"},
         }) {
        EXPECT_EQ(read_and_write_scope(c.text), c.written) << c.text;
    }
}

}  // namespace
}  // namespace zevadev::model
