// Serper: bodies, the six answers with their shortening, and both pagings.

#include <gtest/gtest.h>

#include "provider_tables.hpp"
#include "serper/serper.hpp"

namespace zevadev::connectors::serper {
namespace {

using namespace testing;

// Builds a JSON array of n search results titled t0, t1 and so on, each with a snippet of exactly
// snippet_bytes ASCII characters. The size drives the shortening checks, the titles show which
// result came first, and n = 0 gives an empty array.
std::string results(int n, std::size_t snippet_bytes) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        if (i) out += ",";
        out += R"({"title": "t)" + std::to_string(i) + R"(", "link": "l", "snippet": ")" +
               std::string(snippet_bytes, 's') + "\"}";
    }
    return out + "]";
}

// Each row holds a name, a method, its input, then the expected verb, path and body. An empty verb
// marks a refused input, and the path column then holds the error text.
TEST(Serper, Calls) {
    const SerperIntegration serper(table_base);
    // Texts are trimmed, and null or blank optional fields are left out of the body. For reviews a
    // cid does not replace placeId, a limit of 1000 becomes 500 while 20 stays, and cursor is sent
    // as nextPageToken. A negative limit is passed on unchanged.
    expect_calls(serper, {
        {"search", "search", R"({"q": " coffee ", "page": 2, "num": null, "gl": " ", "hl": "en"})",
         "POST", "/search", R"({"q":"coffee","page":2,"hl":"en"})"},
        {"maps", "maps_row", R"({"q": "cafe", "ll": "@1,2,14z"})", "POST", "/maps",
         R"({"q":"cafe","ll":"@1,2,14z"})"},
        {"no q", "search", R"({"q": " "})", "", "invalid q", ""},
        {"cid without place", "reviews", R"({"cid": "123"})", "", "invalid placeId", ""},
        {"limit capped", "reviews", R"({"placeId": "p", "limit": 1000, "cursor": "c1"})", "POST",
         "/reviews", R"({"placeId":"p","limit":500,"nextPageToken":"c1"})"},
        {"limit kept", "reviews", R"({"placeId": "p", "limit": 20})", "POST", "/reviews",
         R"({"placeId":"p","limit":20})"},
        {"negative limit sent", "reviews_row",
         R"({"placeId": "p", "limit": -3, "nextPageToken": "n"})", "POST", "/reviews",
         R"({"placeId":"p","limit":-3,"nextPageToken":"n"})"},
    });
}

TEST(Serper, Answers) {
    const SerperIntegration serper(table_base);
    // The opening brace is not part of this prefix, so each expected answer adds it in front.
    const std::string p = R"("provider":"serper","operation":)";
    // In reduced reviews the text becomes the snippet and user.name wins over author. A null
    // rating stays inside the places list but is not lifted to the top level, and an input without
    // a page gives next_page 2. The row with fifteen results has an empty expected text; its
    // length is measured below.
    expect_answers(serper, {
        {"search copies organic", "search", 200, R"({"organic": {"x": 1}})",
         "{" + p + R"("search","organic":{"x":1}})"},
        {"search without organic", "search", 200, "[]", "{" + p + R"("search"})"},
        {"reviews reduced", "reviews", 200,
         R"({"reviews": [{"text": "good", "author": "A", "user": {"name": "U"}, "rating": 5}], "nextPageToken": "n"})",
         "{" + p + R"("reviews","reviews":[{"rating":5,"snippet":"good","author":"U"}],"nextPageToken":"n"})"},
        {"reviews missing", "reviews", 200, "{}", "{" + p + R"("reviews","reviews":[]})"},
        {"search_row keeps 10 and the top", "search_row", 200,
         R"({"searchParameters": {"page": 3}, "organic": )" + results(15, 5) + "}", "",
         OutcomeClass::found, true, false},
        {"no organic is not found but billed", "search_row", 200, R"({"organic": []})",
         "{" + p + R"("search_row","organic":[]})", OutcomeClass::not_found, true, true},
        {"maps top without a null rating", "maps_row", 200,
         R"({"places": [{"title": "Cafe", "placeId": "p1", "rating": null}]})",
         "{" + p + R"("maps_row","title":"Cafe","placeId":"p1","next_page":2,"places":[{"title":"Cafe","placeId":"p1","rating":null}]})",
         OutcomeClass::found, true, false},
        {"reviews_row without a blank token", "reviews_row", 200,
         R"({"reviews": [{"snippet": "s", "date": "d"}], "nextPageToken": " "})",
         "{" + p + R"("reviews_row","reviews_returned":1,"reviews":[{"snippet":"s","date":"d"}]})",
         OutcomeClass::found, true, false},
    });

    // Ten, then shortened from the end, and one oversized result stays.
    const auto count = [&](const std::string& answer) {
        const auto mapped = serper.map_method_answer("search_row", 200, J(answer), J("{}"));
        return mapped->find("organic")->size();
    };
    // Small results are limited by number alone: fifteen come in, ten stay.
    EXPECT_EQ(count(R"({"organic": )" + results(15, 5) + "}"), 10u);
    // Here size decides: four results with 5,000-byte snippets fit, a fifth does not.
    EXPECT_EQ(count(R"({"organic": )" + results(10, 5000) + "}"), 4u);
    // One 30,000-byte snippet is already larger than the four kept above, yet the list is not
    // emptied; only the second result goes.
    EXPECT_EQ(count(R"({"organic": )" + results(2, 30000) + "}"), 1u);
    // The next page is counted from the page the answer reports, 3 + 1 = 4, since the input is
    // empty. The first result's title is also lifted to the top level.
    const auto mapped = serper.map_method_answer(
        "search_row", 200, J(R"({"searchParameters": {"page": 3}, "organic": )" + results(1, 1) + "}"),
        J("{}"));
    EXPECT_EQ(mapped->find("next_page")->number_text(), "4");
    EXPECT_EQ(mapped->find("title")->as_string(), "t0");

    // Thirty reviews with no limit in the input are cut to twenty. The count reports the rows
    // kept, not those received, and the token for the next page survives the cut.
    std::string thirty = R"({"nextPageToken": "n", "reviews": [)";
    for (int i = 0; i < 30; ++i) thirty += std::string(i ? "," : "") + R"({"snippet": "s"})";
    thirty += "]}";
    const auto rows = serper.map_method_answer("reviews_row", 200, J(thirty), J("{}"));
    EXPECT_EQ(rows->find("reviews_returned")->number_text(), "20");
    EXPECT_EQ(rows->find("next_page_token")->as_string(), "n");
}

TEST(Serper, Paging) {
    const SerperIntegration serper(table_base);
    // Three answers give two tokens, because the last one ends the walk. Pages are numbered from
    // 1, so the first token is page 2, and an empty organic list is the end.
    expect_walk(serper, PaginationKind::page,
                {R"({"organic": [1]})", R"({"organic": [2]})", R"({"organic": []})"},
                {kit::PageToken{2}, kit::PageToken{3}}, "search pages");
    // The token is trimmed before use, " b " becoming "b", and an empty token ends the walk.
    expect_walk(serper, PaginationKind::cursor,
                {R"({"reviews": [1], "nextPageToken": "a"})",
                 R"({"reviews": [2], "nextPageToken": " b "})",
                 R"({"reviews": [3], "nextPageToken": ""})"},
                {kit::CursorToken{"a"}, kit::CursorToken{"b"}}, "review cursor");
    struct Case {
        PaginationKind kind;
        ListPageToken current;
        const char* answer;
        const char* error;  // "" ends the import
    };
    // An empty object is an error for the cursor model, but one with searchParameters is a
    // finished list. An organic field of the wrong type is refused even when places has rows. Page
    // 4294967295 is the largest 32-bit number, so adding one would wrap to 0; it is refused
    // instead.
    for (const Case& c : std::vector<Case>{
             {PaginationKind::cursor, kit::PageToken{1}, "{}", "invalid serper pagination response"},
             {PaginationKind::cursor, kit::PageToken{1}, R"({"searchParameters": {}})", ""},
             {PaginationKind::page, kit::PageToken{1}, R"({"organic": {}, "places": [1]})",
              "invalid serper pagination response"},
             {PaginationKind::page, kit::CursorToken{"c"}, R"({"organic": [1]})",
              "invalid serper page token"},
             {PaginationKind::page, kit::PageToken{4294967295u}, R"({"organic": [1]})",
              "invalid serper page token"},
             {PaginationKind::offset, kit::PageToken{1}, R"({"organic": [1]})",
              "invalid serper pagination model"},
         }) {
        const auto got = serper.next_page_token(c.kind, c.current, J(c.answer));
        // An empty error text means the call succeeds but yields no token: the outer result must
        // hold a value and the optional inside it must be empty.
        if (*c.error == 0) {
            ASSERT_TRUE(got) << c.answer << ": " << error_text(got.error());
            EXPECT_FALSE(*got) << c.answer;
        } else {
            // The fixed text stands in when a token comes back unexpectedly, so the comparison
            // fails with a readable message and error() is not read from a success.
            EXPECT_EQ(got ? "a token" : error_text(got.error()), c.error) << c.answer;
        }
    }
}

}  // namespace
}  // namespace zevadev::connectors::serper
