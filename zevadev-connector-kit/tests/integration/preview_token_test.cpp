/*
 * Checks the signed token that carries the claims of a previewed paid call from minting to
 * verification. Minting checks the claims, writes them as JSON in a fixed order, signs that text
 * with HMAC-SHA256 and joins the base64url forms of text and tag with a dot. Verifying takes the
 * same key and a current time and gives back equal claims or a labelled error. Most tests start
 * from the smallest valid claims and change one thing. Payloads that minting would refuse are
 * signed by a helper here, which lets the reading side be tested on its own.
 */
#include "zevadev/connector_kit/integration/preview_token.hpp"

#include <gtest/gtest.h>

#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::connector_kit {
namespace {

namespace json = platform::json;

// A fixed key with bytes 0, 1, 2 and so on, so that minting gives the same token on every run and
// can be compared with a literal.
PreviewSigningKey counting_key() {
    PreviewSigningKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

// The smallest claims that pass the checks. The job kind is left at its default, to which the
// enrichment caps apply, and the expiry of 1000 lies well after the time 0 at which most tests
// verify.
PreviewClaims minimal_claims() {
    PreviewClaims c;
    c.workspace_id = "ws_1";
    c.intent_id = "intent_1";
    c.fingerprint = "fp_a";
    c.paid_call_preview_hash = "fp_b";
    c.max_calls = 3;
    c.expires_at = 1000;
    return c;
}

// Fills in the optional members the enrichment kind is tested with, plus a non-ASCII id and a
// negative expiry. The literal token in the first test depends on each value here, so changing one
// means working that token out again.
PreviewClaims full_claims() {
    PreviewClaims c = minimal_claims();
    c.credential_binding = PreviewCredentialBinding{"cred_1", 3};
    c.intent_id = "intent_\xc3\xa9";
    c.max_calls = 20;
    c.expires_at = -5;
    c.table_id = "tbl_1";
    c.max_rows = 20;
    c.field_id = "fld_1";
    c.selection_mode = model::EnrichmentRunMode{model::EnrichmentRunMode::Range{1, 20}};
    c.selection_cutoff_ms = 1700000000000;
    c.force = false;
    c.outcome_scope =
        model::EnrichmentOutcomeScope{model::EnrichmentOutcomeScope::Error{model::RunOutcomeClass::ErrorProvider}};
    c.route = *json::parse(R"({"a":[1,"x"]})");
    return c;
}

// A token over any payload text, signed as the minter signs.
std::string sign(std::string_view payload, const PreviewSigningKey& key = counting_key()) {
    return platform::base64url_encode(platform::as_bytes(payload)) + "." +
           platform::base64url_encode(platform::hmac_sha256(key, platform::as_bytes(payload)));
}

// Reduces a result to one string, so a table can state success and each kind of refusal in the
// same column.
std::string label_of(const std::expected<PreviewClaims, model::StorageError>& r) {
    return r ? "ok" : std::string(r.error().label());
}

// Comparing the whole token pins the order of the members, the spelling of nulls and the encoding.
// A change to any of them would also make tokens signed before it read differently.
TEST(PreviewToken, MintsWhatHmacOverTheFixedOrderClaimsGives) {
    // From Python's hmac and base64.urlsafe_b64encode over the claims text written by hand.
    const std::string expected =
        "eyJjcmVkZW50aWFsX2JpbmRpbmciOnsiY3JlZGVudGlhbF9pZCI6ImNyZWRfMSIsImF1dGhvcml0eV92ZXJzaW9u"
        "IjozfSwid29ya3NwYWNlX2lkIjoid3NfMSIsImludGVudF9pZCI6ImludGVudF_DqSIsImZpbmdlcnByaW50Ijoi"
        "ZnBfYSIsInBhaWRfY2FsbF9wcmV2aWV3X2hhc2giOiJmcF9iIiwibWF4X2NhbGxzIjoyMCwiZXhwaXJlc19hdCI6"
        "LTUsImpvYl9raW5kIjoiZW5yaWNobWVudCIsInRhYmxlX2lkIjoidGJsXzEiLCJtYXhfcGFnZXMiOm51bGwsIm1h"
        "eF9yb3dzIjoyMCwiY29uZmlnX2hhc2giOm51bGwsImZpZWxkX2lkIjoiZmxkXzEiLCJzZWxlY3Rpb25fbW9kZSI6"
        "eyJraW5kIjoicmFuZ2UiLCJzdGFydCI6MSwiZW5kIjoyMH0sInNlbGVjdGlvbl9jdXRvZmZfbXMiOjE3MDAwMDAw"
        "MDAwMDAsImZvcmNlIjpmYWxzZSwib3V0Y29tZV9zY29wZSI6eyJraW5kIjoiZXJyb3IiLCJjbGFzcyI6ImVycm9y"
        "X3Byb3ZpZGVyIn0sInJvdXRlIjp7ImEiOlsxLCJ4Il19fQ.iXkCyR-bucIW02DnWvrZgGRkx2a9hujVYaoA1U5Wy1c";
    auto token = mint_preview_token(counting_key(), full_claims());
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(*token, expected);
    // The time given equals the expiry of -5, the last moment at which the token is accepted.
    auto back = verify_preview_token(counting_key(), *token, -5);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, full_claims());
}

// A binding that is absent and a binding whose two members are both null are different claims. The
// first leaves the member out, so the text begins with workspace_id, while the second writes it
// with nulls, and both come back as they went in.
TEST(PreviewToken, RoundTripKeepsAbsentMembersAbsentAndBeginsWithTheRightMember) {
    for (bool bound : {false, true}) {
        PreviewClaims c = minimal_claims();
        if (bound) c.credential_binding = PreviewCredentialBinding{};
        std::string text;
        ASSERT_TRUE(write_preview_claims(c, text));
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(text.rfind(bound ? R"({"credential_binding":{"credential_id":null,)"
                                   : R"({"workspace_id":)",
                             0),
                  0u)
            << text;
        // An absent scope or route is left out of the text altogether rather than written as null.
        EXPECT_EQ(text.find("outcome_scope"), std::string::npos);
        EXPECT_EQ(text.find("route"), std::string::npos);
        auto token = mint_preview_token(counting_key(), c);
        ASSERT_TRUE(token.has_value());
        auto back = verify_preview_token(counting_key(), *token, 0);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c);
    }
}

// Whatever is wrong with the token, the label is the same "preview token", so a caller does not
// learn whether shape, encoding or signature failed.
TEST(PreviewToken, MalformedOrTamperedTokensAreRefusedAlike) {
    const std::string good = *mint_preview_token(counting_key(), minimal_claims());
    const std::size_t dot = good.find('.');
    // Puts in a letter that is sure to differ from the one there, so the token really changes
    // while staying within the alphabet.
    auto flip = [](std::string s, std::size_t at) {
        s[at] = s[at] == 'A' ? 'B' : 'A';
        return s;
    };
    PreviewSigningKey other = counting_key();
    // A single changed bit is enough to make it another key.
    other[0] ^= 1;
    const std::string payload = good.substr(0, dot);
    // Computed over the decoded payload, as the minter does. The two tags made from it are thus
    // right but for their length: comparing only the bytes they have in common with the real tag
    // would accept both.
    const auto tag = platform::hmac_sha256(counting_key(), *platform::base64url_decode(payload));
    platform::Bytes short_tag(tag.begin(), tag.end() - 1);
    platform::Bytes long_tag(tag.begin(), tag.end());
    long_tag.push_back(0);
    // The last character of an unpadded 32-byte tag carries two spare bits.
    std::string spare_bits = good;
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // 43 characters hold 258 bits for a tag of 256. Flipping the lowest bit changes only a spare
    // one, so a lenient decoder would get the same tag from a different token; the test expects a
    // refusal.
    spare_bits.back() = alphabet[alphabet.find(spare_bits.back()) ^ 1];

    struct Case {
        const char* name;
        std::string token;
        const PreviewSigningKey* key;
    };
    const PreviewSigningKey key = counting_key();
    const Case cases[] = {
        {"31 characters", good.substr(0, 31), &key},
        {"4097 characters", good + std::string(4097 - good.size(), 'A'), &key},
        {"a byte over 0x7f", good.substr(0, dot) + "\x80" + good.substr(dot), &key},
        {"no dot", payload + good.substr(dot + 1), &key},
        {"second dot in the signature", good + ".A", &key},
        {"padding", good + "=", &key},
        {"spare bits set", spare_bits, &key},
        {"payload changed", flip(good, 3), &key},
        {"signature changed", flip(good, dot + 5), &key},
        {"another key", good, &other},
        {"31-byte signature", payload + "." + platform::base64url_encode(short_tag), &key},
        {"33-byte signature", payload + "." + platform::base64url_encode(long_tag), &key},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(label_of(verify_preview_token(*c.key, c.token, 0)), "preview token") << c.name;
    }
}

// Each payload here carries a valid signature, so the outcome depends on how the claims are read
// and not on the tag.
TEST(PreviewToken, ReadsSignedPayloadsByTheClaimsRules) {
    // The shared members stand without braces, so each case can add its own and close the object.
    const std::string base =
        R"("workspace_id":"w","intent_id":"i","fingerprint":"f","paid_call_preview_hash":"p",)"
        R"("max_calls":1)";
    struct Case {
        std::string payload;
        const char* result;
    };
    // A required member that is missing or null is refused, while a null optional one counts as
    // absent. A known member given twice is refused, also inside the binding, but an unknown one
    // is passed over. 4294967296 is one more than 32 bits hold. Spaces may follow the object,
    // other text may not. Given once, 100001 calls read fine and only then fail the caps, hence
    // the other label.
    const Case cases[] = {
        {"{" + base + "}", "preview token"},  // no expires_at
        {"{" + base + R"(,"expires_at":null})", "preview token"},
        {"{" + base + R"(,"expires_at":5,"intent_id":"j"})", "preview token"},
        {"{" + base + R"(,"expires_at":5,"job_kind":"batch"})", "preview token"},
        {"{" + base + R"(,"expires_at":5,"note":"x"})", "ok"},
        {"{" + base + R"(,"expires_at":5,"job_kind":null,"table_id":null})", "ok"},
        {"{" + base + R"(,"expires_at":5,"max_rows":4294967296})", "preview token"},
        {"{" + base + R"(,"expires_at":5.5})", "preview token"},
        {"{" + base + R"(,"expires_at":5,"force":"yes"})", "preview token"},
        {"{" + base + R"(,"expires_at":5,"selection_mode":{"kind":"some"}})", "preview token"},
        {"{" + base + R"(,"expires_at":5,"credential_binding":{"credential_id":"c","credential_id":"d","authority_version":1}})",
         "preview token"},
        {"{" + base + R"(,"expires_at":5}  )", "ok"},
        {"{" + base + R"(,"expires_at":5} x)", "preview token"},
        {R"({"expires_at":5,"max_calls":-1,"workspace_id":"w","intent_id":"i","fingerprint":"f","paid_call_preview_hash":"p"})",
         "preview token"},
        {"{" + base + R"(,"expires_at":5,"max_calls":100001})", "preview token"},  // twice given
        {R"({"expires_at":5,"max_calls":100001,"workspace_id":"w","intent_id":"i","fingerprint":"f","paid_call_preview_hash":"p"})",
         "enrichment preview caps"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(label_of(verify_preview_token(counting_key(), sign(c.payload), 0)), c.result)
            << c.payload;
    }
    // A payload that names no job kind is read as enrichment.
    auto kind = verify_preview_token(counting_key(), sign("{" + base + R"(,"expires_at":5})"), 0);
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(kind->job_kind, PreviewJobKind::enrichment);
}

// With an expiry of -20, the times -21 and -20 are accepted and -19 is not. Expiry has a label of
// its own, so a caller can tell an old token from a malformed one.
TEST(PreviewToken, IsAcceptedUpToItsExpiryInclusive) {
    PreviewClaims c = minimal_claims();
    c.expires_at = -20;  // signed comparison
    const std::string token = *mint_preview_token(counting_key(), c);
    EXPECT_EQ(label_of(verify_preview_token(counting_key(), token, -21)), "ok");
    EXPECT_EQ(label_of(verify_preview_token(counting_key(), token, -20)), "ok");
    EXPECT_EQ(label_of(verify_preview_token(counting_key(), token, -19)), "preview token expired");
}

// Each set of claims takes two ways: through the minter, and signed by the helper, which skips the
// minter's checks. Both have to end in the same label, so verifying does not rely on the minter
// having checked.
TEST(PreviewToken, ClaimsChecksApplyOnMintingAndVerifying) {
    using Edit = void (*)(PreviewClaims&);
    struct Case {
        const char* name;
        Edit edit;
        const char* label;  // "ok" when accepted
    };
    // A binding has an id of up to 128 characters with a version of at least 1, or neither.
    // Enrichment allows 0 to 100000 calls, and 100001 rows are over its cap.
    const Case cases[] = {
        {"binding without version",
         [](PreviewClaims& c) { c.credential_binding = PreviewCredentialBinding{"cred", std::nullopt}; },
         "preview credential binding"},
        {"binding version 0", [](PreviewClaims& c) { c.credential_binding = PreviewCredentialBinding{"cred", 0}; },
         "preview credential binding"},
        {"binding version -1", [](PreviewClaims& c) { c.credential_binding = PreviewCredentialBinding{"cred", -1}; },
         "preview credential binding"},
        {"binding id of 129",
         [](PreviewClaims& c) { c.credential_binding = PreviewCredentialBinding{std::string(129, 'c'), 1}; },
         "preview credential binding"},
        {"binding id with hyphen", [](PreviewClaims& c) { c.credential_binding = PreviewCredentialBinding{"a-b", 1}; },
         "preview credential binding"},
        {"binding both null", [](PreviewClaims& c) { c.credential_binding = PreviewCredentialBinding{}; }, "ok"},
        {"binding id of 128",
         [](PreviewClaims& c) { c.credential_binding = PreviewCredentialBinding{std::string(128, 'c'), 1}; }, "ok"},
        {"enrichment 100000 calls", [](PreviewClaims& c) { c.max_calls = 100000; }, "ok"},
        {"enrichment 0 calls", [](PreviewClaims& c) { c.max_calls = 0; }, "ok"},
        {"enrichment 100001 calls", [](PreviewClaims& c) { c.max_calls = 100001; }, "enrichment preview caps"},
        {"enrichment 100001 rows", [](PreviewClaims& c) { c.max_rows = 100001; }, "enrichment preview caps"},
        {"list import 5/50/5",
         [](PreviewClaims& c) {
             // A list import needs pages and rows, and its calls have to cover its pages: 5 calls
             // for 5 pages pass, 4 do not.
             c.job_kind = PreviewJobKind::list_import;
             c.max_pages = 5;
             c.max_rows = 50;
             c.max_calls = 5;
         },
         "ok"},
        {"list import 4 calls",
         [](PreviewClaims& c) {
             c.job_kind = PreviewJobKind::list_import;
             c.max_pages = 5;
             c.max_rows = 50;
             c.max_calls = 4;
         },
         "list import preview caps"},
        {"list import 0 pages",
         [](PreviewClaims& c) {
             c.job_kind = PreviewJobKind::list_import;
             c.max_pages = 0;
             c.max_rows = 50;
             c.max_calls = 0;
         },
         "list import preview caps"},
        {"list import without rows",
         [](PreviewClaims& c) {
             c.job_kind = PreviewJobKind::list_import;
             c.max_pages = 5;
             c.max_calls = 5;
         },
         "list import preview caps"},
        {"provider action bare",
         [](PreviewClaims& c) {
             // A provider action passes with one call and may carry a config hash, a route and a
             // binding, but a table or a second call is refused.
             c.job_kind = PreviewJobKind::provider_action;
             c.max_calls = 1;
             c.config_hash = "fp_c";
             c.route = json::Value::string("r");
             c.credential_binding = PreviewCredentialBinding{"cred", 2};
         },
         "ok"},
        {"provider action with table",
         [](PreviewClaims& c) {
             c.job_kind = PreviewJobKind::provider_action;
             c.max_calls = 1;
             c.table_id = "tbl";
         },
         "provider action preview caps"},
        {"provider action 2 calls",
         [](PreviewClaims& c) {
             c.job_kind = PreviewJobKind::provider_action;
             c.max_calls = 2;
         },
         "provider action preview caps"},
    };
    for (const Case& c : cases) {
        PreviewClaims claims = minimal_claims();
        c.edit(claims);
        auto minted = mint_preview_token(counting_key(), claims);
        EXPECT_EQ(minted ? "ok" : std::string(minted.error().label()), c.label) << c.name;
        std::string payload;
        // The writer does not apply the caps or the binding rules, so even claims that were just
        // refused can be written and signed.
        ASSERT_TRUE(write_preview_claims(claims, payload));
        EXPECT_EQ(label_of(verify_preview_token(counting_key(), sign(payload), 0)), c.label) << c.name;
    }
}

TEST(PreviewToken, RefusesClaimsThatCannotBeWrittenOrDoNotFit) {
    PreviewClaims long_route = minimal_claims();
    // 3100 bytes need 4134 base64url characters, which is more than the 4097 refused on verifying.
    // Minting turns such claims down instead of handing out a token that could not be used.
    long_route.route = json::Value::string(std::string(3100, 'r'));
    auto minted = mint_preview_token(counting_key(), long_route);
    ASSERT_FALSE(minted.has_value());
    EXPECT_EQ(minted.error().label(), "preview token");

    PreviewClaims not_utf8 = minimal_claims();
    // The byte 0xff never occurs in UTF-8, so the claims can't be written as JSON. The label is
    // "preview claims", which tells this apart from a token that is too long.
    not_utf8.intent_id = "bad\xff";
    minted = mint_preview_token(counting_key(), not_utf8);
    ASSERT_FALSE(minted.has_value());
    EXPECT_EQ(minted.error().label(), "preview claims");
}

TEST(PreviewToken, ProcessKeyIsDrawnOnce) {
    // Comparing addresses shows that both calls return the same object. A new key per call would
    // leave a token minted with one unverifiable with the next.
    EXPECT_EQ(&process_preview_signing_key(), &process_preview_signing_key());
    EXPECT_NE(process_preview_signing_key(), PreviewSigningKey{});
}

}  // namespace
}  // namespace zevadev::connector_kit
