/*
 * Builds update manifests as JSON in memory, signs them with a test key and compares what
 * read_update_manifest makes of them with an expected outcome. Manifest holds the field values,
 * text() turns them into signed JSON, and an optional edit then alters that JSON while the
 * signature stays as it was. describe() flattens a result to one short string, so the table tests
 * can state success, a failed signature and a refused shape in the same way. The current time is
 * the constant kNow, so expiry results do not depend on the day of the run.
 */
#include "zevadev/desktop_runtime/update/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_signer.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::update {
namespace {

namespace json = platform::json;
using namespace std::chrono;
using testing::TestSigner;

const std::string kDigest(64, 'a');
const std::string kOtherDigest(64, 'b');
constexpr const char* kPlatform = "linux-x86_64";
constexpr const char* kExpires = "2030-01-01T00:00:00Z";

// The parse result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
system_clock::time_point at(const char* text) {
    return time_point_cast<system_clock::duration>(*parse_rfc3339(text));
}

const system_clock::time_point kNow = at("2029-06-01T12:00:00Z");

struct Manifest {
    std::string version = "0.2.0";
    std::string channel = "stable";
    std::string url = "https://releases.test/zevadev-0.2.0-linux-x86_64.tar.gz";
    std::string sha256 = kDigest;
    std::uint64_t size = 1234;
    // When empty, text() leaves the member out of the JSON, while the signed text still has the
    // line, with 0 as its value.
    std::optional<std::int32_t> fleet_min_schema = 3;
    std::string expires = kExpires;

    // The fields are filled by position, so this order must match the member order of
    // SignedFields; two swapped strings would still compile.
    SignedFields signed_fields(std::string platform = kPlatform) const {
        return {channel, version, std::move(platform), url, sha256, size, fleet_min_schema,
                expires};
    }

    // The manifest JSON with a valid signature for the given fields; `edit` changes the JSON
    // after signing.
    std::string text(const TestSigner& signer,
                     const std::function<void(json::Value&)>& edit = {}) const {
        json::Value entry = json::Value::object();
        entry.append("url", json::Value::string(url));
        entry.append("signature", json::Value::string("legacy"));
        entry.append("signature_v2",
                     json::Value::string(signer.sign_base64(signed_manifest_text(signed_fields()))));
        entry.append("sha256", json::Value::string(sha256));
        entry.append("size", json::Value::from_u64(size));
        // The copy must be taken before entry is moved into platforms. It keeps the signature made
        // for kPlatform but gets another digest, so it is well formed yet does not verify under
        // its own key.
        json::Value other = entry;
        other.set("sha256", json::Value::string(kOtherDigest));
        json::Value platforms = json::Value::object();
        platforms.append(kPlatform, std::move(entry));
        platforms.append("linux-aarch64", std::move(other));
        json::Value root = json::Value::object();
        root.append("version", json::Value::string(version));
        root.append("notes", json::Value::string("Faster imports."));
        root.append("pub_date", json::Value::string("2029-05-30T10:00:00Z"));
        root.append("platforms", std::move(platforms));
        if (fleet_min_schema) root.append("fleet_min_schema", json::Value::from_i64(*fleet_min_schema));
        root.append("channel", json::Value::string(channel));
        root.append("expires", json::Value::string(expires));
        if (edit) edit(root);
        return json::to_compact(root);
    }
};

// Gives a reference into root, so edits through it change the manifest in place. Both lookups are
// dereferenced unchecked: the platform key must be present.
json::Value& entry_of(json::Value& root, const char* key = kPlatform) {
    return *root.find("platforms")->find(key);
}

std::string describe(const std::expected<SelectedUpdate, ManifestFailure>& r) {
    if (r) return "ok " + r->version;
    if (std::holds_alternative<Unverified>(r.error())) return "unverified";
    return "invalid: " + std::get<ManifestInvalid>(r.error()).reason;
}

TEST(UpdateManifest, AcceptsASignedManifest) {
    TestSigner signer;
    const Manifest m;
    const std::string text = m.text(signer);
    const auto r = read_update_manifest(text, signer.public_key_base64(), kPlatform, kNow);
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->version, "0.2.0");
    EXPECT_EQ(r->channel, "stable");
    EXPECT_EQ(r->url, m.url);
    EXPECT_EQ(r->sha256, kDigest);
    EXPECT_EQ(r->size, 1234u);
    EXPECT_EQ(r->fleet_min_schema, 3);
    EXPECT_EQ(r->notes, "Faster imports.");
    EXPECT_EQ(r->manifest_text, text);
}

// Edits run after signing, so a field is covered by the signature exactly when changing it gives
// "unverified". The notes and pub_date cases stay "ok" because neither is part of the signed text.
// A missing or too short signature_v2 is also reported as unverified, not as an invalid manifest.
TEST(UpdateManifest, RefusesEverySignedFieldAltered) {
    TestSigner signer;
    const Manifest m;
    const auto str = [](const char* s) { return json::Value::string(s); };
    const struct {
        const char* name;
        std::function<void(json::Value&)> edit;
        std::string expected;
    } cases[] = {
        {"notes", [&](json::Value& r) { r.set("notes", str("other")); }, "ok 0.2.0"},
        {"pub_date", [&](json::Value& r) { r.set("pub_date", json::Value()); }, "ok 0.2.0"},
        {"version", [&](json::Value& r) { r.set("version", str("0.2.1")); }, "unverified"},
        {"channel", [&](json::Value& r) { r.set("channel", str("beta")); }, "unverified"},
        {"fleet_min_schema", [&](json::Value& r) { r.set("fleet_min_schema", json::Value::from_i64(4)); },
         "unverified"},
        {"expires", [&](json::Value& r) { r.set("expires", str("2031-01-01T00:00:00Z")); },
         "unverified"},
        {"url", [&](json::Value& r) { entry_of(r).set("url", str("https://evil.test/a.tar.gz")); },
         "unverified"},
        {"sha256", [&](json::Value& r) { entry_of(r).set("sha256", str(kOtherDigest.c_str())); },
         "unverified"},
        {"size", [&](json::Value& r) { entry_of(r).set("size", json::Value::from_u64(1235)); },
         "unverified"},
        {"no signature_v2",
         [&](json::Value& r) { entry_of(r).set("signature_v2", json::Value()); }, "unverified"},
        {"no expires", [&](json::Value& r) { r.set("expires", json::Value()); }, "unverified"},
        {"short signature",
         [&](json::Value& r) { entry_of(r).set("signature_v2", str("AAAA")); }, "unverified"},
    };
    for (const auto& c : cases) {
        const auto r =
            read_update_manifest(m.text(signer, c.edit), signer.public_key_base64(), kPlatform, kNow);
        EXPECT_EQ(describe(r), c.expected) << c.name;
    }

    // The signature names the platform, so another platform's key cannot reuse it.
    const auto other =
        read_update_manifest(m.text(signer, [&](json::Value& r) {
            // Indexing the found pointer with [0] is a plain dereference. The signed text rebuilt
            // for linux-aarch64 differs from the one that was signed in its platform and sha256
            // lines.
            entry_of(r, "linux-aarch64").set("signature_v2", entry_of(r).find("signature_v2")[0]);
        }), signer.public_key_base64(), "linux-aarch64", kNow);
    EXPECT_EQ(describe(other), "unverified");

    TestSigner stranger;
    EXPECT_EQ(describe(read_update_manifest(m.text(signer), stranger.public_key_base64(), kPlatform,
                                            kNow)),
              "unverified");
    // A public key that cannot be decoded ends as a failed verification and does not throw.
    EXPECT_EQ(describe(read_update_manifest(m.text(signer), "not base64", kPlatform, kNow)),
              "unverified");
}

// Several edits here, such as the capital channel, also break the signature, yet the expected
// result is "invalid". That is what proves the order of the two checks. Values set through the
// manifest member are signed as they stand, so those cases fail on the value alone.
TEST(UpdateManifest, ChecksShapeBeforeSignature) {
    TestSigner signer;
    const auto str = [](const char* s) { return json::Value::string(s); };
    // Expiry is exclusive: a manifest that expires at exactly kNow is refused, and one nanosecond
    // more is enough to pass. Offsets are applied first, so 13:00+02:00 is 11:00Z and already past
    // at 12:00Z. The schema case uses 2147483648, one more than a signed 32-bit integer holds.
    // Faults in the linux-aarch64 entry refuse the manifest even though linux-x86_64 is the
    // platform asked for.
    const struct {
        const char* name;
        Manifest manifest;
        std::function<void(json::Value&)> edit;
        std::string expected;
    } cases[] = {
        {"four-part version", {.version = "1.2.3.4"}, {}, "ok 1.2.3.4"},
        {"suffixed version", {.version = "1.2.3-beta"}, {}, "invalid: latest.json field"},
        {"no channel reads stable", {}, [&](json::Value& r) {
             auto& m = r.members();
             // The signed text still says channel=stable, so the signature can only match if the
             // reader fills in "stable" for the absent member.
             std::erase_if(m, [](const json::Member& x) { return x.key == "channel"; });
         }, "ok 0.2.0"},
        {"beta manifest", {.channel = "beta"}, {}, "ok 0.2.0"},
        {"capital channel", {}, [&](json::Value& r) { r.set("channel", str("Beta")); },
         "invalid: latest.json"},
        {"empty version", {}, [&](json::Value& r) { r.set("version", str("")); },
         "invalid: latest.json"},
        {"version twice", {}, [&](json::Value& r) { r.append("version", str("0.2.0")); },
         "invalid: latest.json"},
        {"size as text", {}, [&](json::Value& r) { entry_of(r).set("size", str("1234")); },
         "invalid: latest.json"},
        {"schema out of range", {},
         [&](json::Value& r) { r.set("fleet_min_schema", json::Value::from_i64(2147483648LL)); },
         "invalid: latest.json"},
        {"empty platforms", {}, [&](json::Value& r) { r.set("platforms", json::Value::object()); },
         "invalid: latest.json"},
        {"other entry upper-case digest", {},
         [&](json::Value& r) { entry_of(r, "linux-aarch64").set("sha256", str(std::string(64, 'A').c_str())); },
         "invalid: latest.json platform"},
        {"plain http", {.url = "http://releases.test/a.tar.gz"}, {}, "invalid: latest.json platform"},
        {"empty legacy signature", {}, [&](json::Value& r) { entry_of(r).set("signature", str("")); },
         "invalid: latest.json platform"},
        {"zero size", {}, [&](json::Value& r) { entry_of(r, "linux-aarch64").set("size", json::Value::from_u64(0)); },
         "invalid: latest.json platform"},
        {"no entry for us", {},
         [&](json::Value& r) {
             auto& m = r.find("platforms")->members();
             // The linux-aarch64 entry stays, which keeps this case apart from the empty platforms
             // one and its different message.
             std::erase_if(m, [](const json::Member& x) { return x.key == kPlatform; });
         },
         "invalid: latest.json has no artifact for this platform"},
        {"space in url", {.url = "https://releases.test/a b.tar.gz"}, {}, "invalid: latest.json field"},
        {"unparsable expiry", {.expires = "next year"}, {}, "invalid: latest.json field"},
        {"expires now", {.expires = "2029-06-01T12:00:00Z"}, {}, "invalid: update manifest expired"},
        {"expires a nanosecond later", {.expires = "2029-06-01T12:00:00.000000001Z"}, {}, "ok 0.2.0"},
        {"offset expiry in the past", {.expires = "2029-06-01T13:00:00+02:00"}, {},
         "invalid: update manifest expired"},
    };
    for (const auto& c : cases) {
        const auto r = read_update_manifest(c.manifest.text(signer, c.edit),
                                            signer.public_key_base64(), kPlatform, kNow);
        EXPECT_EQ(describe(r), c.expected) << c.name;
    }
    EXPECT_EQ(describe(read_update_manifest("[1]", "", kPlatform, kNow)), "invalid: latest.json");
    // The byte 0xff cannot occur in UTF-8, so this text is refused although its JSON structure is
    // complete.
    EXPECT_EQ(describe(read_update_manifest("{\"version\":\"\xff\"}", "", kPlatform, kNow)),
              "invalid: latest.json");
}

TEST(UpdateManifest, SizeLimitIsTestedFirst) {
    TestSigner signer;
    std::string text = Manifest{}.text(signer);
    // Trailing spaces are legal JSON white space, so this reaches the limit exactly and still
    // parses. The subtraction is unsigned and needs the manifest to be shorter than the limit.
    text.append(kMaxManifestSize - text.size(), ' ');
    EXPECT_EQ(describe(read_update_manifest(text, signer.public_key_base64(), kPlatform, kNow)),
              "ok 0.2.0");
    // One byte over the limit is refused. The padding cannot affect the signature, which covers
    // the field values and not the JSON text.
    text.push_back(' ');
    EXPECT_EQ(describe(read_update_manifest(text, signer.public_key_base64(), kPlatform, kNow)),
              "invalid: latest.json too large");
}

TEST(UpdateManifest, SignedTextAndArtifactNames) {
    const Manifest m;
    EXPECT_EQ(signed_manifest_text(m.signed_fields()),
              "zevadev-desktop-update-v2\nchannel=stable\nversion=0.2.0\nplatform=linux-x86_64\n"
              "url=https://releases.test/zevadev-0.2.0-linux-x86_64.tar.gz\nsha256=" +
                  kDigest + "\nsize=1234\nfleet_min_schema=3\nexpires=2030-01-01T00:00:00Z\n");
    Manifest no_schema;
    no_schema.fleet_min_schema.reset();
    // The line breaks on both sides make the search match a whole line, so a value such as 03 or
    // 00 would not pass.
    EXPECT_NE(signed_manifest_text(no_schema.signed_fields()).find("\nfleet_min_schema=0\n"),
              std::string::npos);

    // AppImage names start with a capital letter and leave out "linux", unlike the tarball names.
    // A key with no known artifact gives nullopt.
    const std::pair<const char*, std::optional<std::string>> names[] = {
        {"linux-x86_64", "zevadev-1.2.3-linux-x86_64.tar.gz"},
        {"linux-aarch64", "zevadev-1.2.3-linux-aarch64.tar.gz"},
        {"linux-x86_64-appimage", "Zevadev-1.2.3-x86_64.AppImage"},
        {"linux-aarch64-appimage", "Zevadev-1.2.3-aarch64.AppImage"},
        {"windows-x86_64", std::nullopt},
    };
    for (const auto& [key, name] : names) EXPECT_EQ(artifact_file_name(key, "1.2.3"), name) << key;
}

// Results are compared as nanoseconds since 1970, so 1.5 seconds is 1'500'000'000. An offset is
// subtracted to reach UTC: 01:00+01:00 is midnight, and 23:00-01:00 on the last day of 1969 is the
// same instant.
TEST(UpdateManifest, Rfc3339) {
    const auto ns = [](const char* s) {
        auto t = parse_rfc3339(s);
        return t ? std::optional(t->time_since_epoch().count()) : std::nullopt;
    };
    EXPECT_EQ(ns("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ns("1970-01-01t00:00:01.5z"), 1'500'000'000);
    EXPECT_EQ(ns("1970-01-01T01:00:00+01:00"), 0);
    EXPECT_EQ(ns("1969-12-31T23:00:00-01:00"), 0);
    // In order: a day that does not exist, hour 24, no offset, a space for the T, a point without
    // digits, an offset without its colon, and a trailing character.
    for (const char* bad : {"2026-02-30T00:00:00Z", "2026-06-30T24:00:00Z", "2026-06-30T00:00:00",
                            "2026-06-30 00:00:00Z", "2026-06-30T00:00:00.Z",
                            "2026-06-30T00:00:00+0100", "2026-06-30T00:00:00Zx"}) {
        EXPECT_EQ(ns(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime::update
