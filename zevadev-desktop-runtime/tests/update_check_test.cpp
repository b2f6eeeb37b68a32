/*
 * Checks the path from a published manifest to a staged download, with signed manifests and
 * artifacts served by a local server. Feed publishes under https URLs of a test host, and its HTTP
 * client rewrites them to the server. Tests call publish, then check, and compare the final status
 * as text through describe, while request counts show which downloads did or didn't take place. A
 * staged folder ends up with the artifact, the manifest and a record of version and digest.
 */
#include "zevadev/desktop_runtime/update/check.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "loopback_server.hpp"
#include "test_signer.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::update {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using namespace std::chrono;
using testing::LoopbackServer;
using testing::Reply;
using testing::TestSigner;
using zevadev::testing::TempDir;

constexpr const char* kHost = "https://releases.test";
constexpr const char* kPlatform = "linux-x86_64";

std::string digest_of(std::string_view bytes) {
    return platform::to_hex(platform::sha256(platform::as_bytes(bytes)));
}

struct Feed {
    TestSigner signer;
    LoopbackServer server;
    // The client holds a callback that refers to this object, so a Feed must not be copied or
    // moved. The callback cuts off the kHost prefix and puts the rest, such as /files/x, after the
    // server's base URL; other URLs pass unchanged.
    std::unique_ptr<net::HttpClient> client = net::make_curl_client(
        {.https_only = false, .rewrite_url = [this](const std::string& url) {
             return url.starts_with(kHost) ? server.base_url() + url.substr(std::strlen(kHost)) : url;
         }});
    // This is the real clock, so the manifests must expire later than the day the tests run;
    // publish uses 2099.
    system_clock::time_point now = system_clock::now();

    UpdateFeed feed() const {
        // Only the stable address is given. The beta manifest is requested under /beta/ on the
        // same host, so the check works out that address from this one.
        return {signer.public_key_base64(), std::string(kHost) + "/stable/latest/latest.json"};
    }

    // Publishes a signed manifest for `version` on `channel` and its artifact.
    void publish(const std::string& channel, const std::string& version,
                 const std::string& artifact = "artifact bytes", std::optional<std::uint64_t> size = {},
                 std::optional<std::string> digest = {}) {
        const std::string path = "/files/zevadev-" + version + "-linux-x86_64.tar.gz";
        const std::string url = std::string(kHost) + path;
        // A given digest or size replaces the true one before signing, so the signature stays
        // valid and only the claim about the artifact is wrong.
        const std::string sha = digest.value_or(digest_of(artifact));
        const std::uint64_t n = size.value_or(artifact.size());
        const std::string expires = "2099-01-01T00:00:00Z";
        json::Value entry = json::Value::object();
        entry.append("url", json::Value::string(url));
        entry.append("signature", json::Value::string("legacy"));
        entry.append("signature_v2", json::Value::string(signer.sign_base64(signed_manifest_text(
                                         {channel, version, kPlatform, url, sha, n, {}, expires}))));
        entry.append("sha256", json::Value::string(sha));
        entry.append("size", json::Value::from_u64(n));
        json::Value platforms = json::Value::object();
        platforms.append(kPlatform, std::move(entry));
        json::Value root = json::Value::object();
        root.append("version", json::Value::string(version));
        root.append("notes", json::Value::string("\u202eNew\tthings\n"));
        root.append("platforms", std::move(platforms));
        root.append("channel", json::Value::string(channel));
        root.append("expires", json::Value::string(expires));
        server.set_reply("/" + channel + "/latest/latest.json", {.body = json::to_compact(root)});
        server.set_reply(path, {.body = artifact});
    }

    UpdateStatus check(const fs::path& updates, UpdateChannel channel,
                       std::vector<UpdateStatus>* progress = nullptr, bool disabled = false) {
        return check_and_stage_update(
            *client,
            {.feed = feed(), .platform_key = kPlatform, .running_version = "0.1.70",
             .channel = channel, .install = updates, .disabled = disabled},
            [&](const UpdateStatus& s) {
                if (progress) progress->push_back(s);
                return true;
            },
            now);
    }
};

// Turns a status into one line for comparison. The last branch takes every type not named above
// it, so a new status type needs a message member or a branch of its own.
std::string describe(const UpdateStatus& s) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, UpToDate>) return "up to date";
            else if constexpr (std::is_same_v<T, CheckFailed>) return "check failed: " + v.message;
            else if constexpr (std::is_same_v<T, Downloading>)
                return "downloading " + std::to_string(v.percent) + " " + v.version;
            else if constexpr (std::is_same_v<T, Staged>) return "staged " + v.version;
            else if constexpr (std::is_same_v<T, StageFailed>) return "stage failed: " + v.message;
            else return "unavailable: " + v.message;
        },
        s);
}

TEST(UpdateCheck, ChoosesBetweenChannels) {
    const struct {
        const char* name;
        UpdateChannel channel;
        const char* stable;  // version, or "500" for a failing manifest
        const char* beta;
        const char* expected;
    } cases[] = {
        {"stable only even with a beta", UpdateChannel::Stable, "0.1.71", "0.2.0", "staged 0.1.71"},
        {"newer beta wins", UpdateChannel::Beta, "0.1.71", "0.2.0", "staged 0.2.0"},
        {"equal versions: stable", UpdateChannel::Beta, "0.1.71", "0.1.71", "staged 0.1.71"},
        {"failing beta hides nothing", UpdateChannel::Beta, "0.1.71", "500", "staged 0.1.71"},
        {"failing stable hides nothing", UpdateChannel::Beta, "500", "0.2.0", "staged 0.2.0"},
        {"both failing", UpdateChannel::Beta, "500", "500",
         "check failed: Couldn't check for updates. Check your connection and try again."},
        {"same version", UpdateChannel::Stable, "0.1.70", "0.2.0", "up to date"},
        {"two-part version", UpdateChannel::Stable, "0.2", "0.2.0", "staged 0.2"},
    };
    // On the beta channel the higher version wins, and a failure in one manifest is passed over as
    // long as the other answers. The version is staged as published: 0.2 beats 0.1.70 though it
    // has two parts, and isn't rewritten to 0.2.0.
    for (const auto& c : cases) {
        Feed f;
        TempDir dir;
        for (auto [channel, version] : {std::pair{"stable", c.stable}, {"beta", c.beta}}) {
            if (std::string_view(version) == "500") {
                f.server.set_reply(std::string("/") + channel + "/latest/latest.json", {.status = 500});
            } else {
                f.publish(channel, version);
            }
        }
        EXPECT_EQ(describe(f.check(dir.path(), c.channel)), c.expected) << c.name;
        // With the stable channel chosen, the beta manifest must not even be requested.
        if (c.channel == UpdateChannel::Stable) {
            EXPECT_EQ(f.server.count("/beta/latest/latest.json"), 0u) << c.name;
        }
    }
}

TEST(UpdateCheck, ManifestOfAnotherChannelIsNoUpdate) {
    Feed f;
    TempDir dir;
    f.publish("beta", "0.3.0");
    // The beta manifest served at the stable URL.
    auto beta = net::get_capped(*f.client, std::string(kHost) + "/beta/latest/latest.json", 5, 70000);
    ASSERT_TRUE(beta);
    // The signature is good and 0.3.0 is newer than 0.1.70, so the channel is what rules this
    // manifest out. The answer is no update, not a failed check.
    f.server.set_reply("/stable/latest/latest.json", {.body = *beta});
    EXPECT_EQ(describe(f.check(dir.path(), UpdateChannel::Stable)), "up to date");
}

TEST(UpdateCheck, StagesOnceAndReportsProgress) {
    Feed f;
    TempDir dir;
    const std::string artifact(200000, 'z');
    f.publish("stable", "0.1.71", artifact);
    std::vector<UpdateStatus> progress;
    EXPECT_EQ(describe(f.check(dir.path(), UpdateChannel::Stable, &progress)), "staged 0.1.71");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(describe(progress.back()), "downloading 100 0.1.71");
    const fs::path folder = dir.path() / "0.1.71";
    std::ifstream record(folder / "zevadev-update.json");
    std::string text((std::istreambuf_iterator<char>(record)), {});
    EXPECT_EQ(text, R"({"version":"0.1.71","sha256":")" + digest_of(artifact) + "\"}");
    EXPECT_EQ(fs::file_size(folder / "zevadev-0.1.71-linux-x86_64.tar.gz"), artifact.size());
    EXPECT_TRUE(fs::exists(folder / "latest.json"));

    const auto path = "/files/zevadev-0.1.71-linux-x86_64.tar.gz";
    EXPECT_EQ(f.server.count(path), 1u);
    progress.clear();
    EXPECT_EQ(describe(f.check(dir.path(), UpdateChannel::Stable, &progress)), "staged 0.1.71");
    // The second check finds 0.1.71 already staged, so the request count stays at one and no
    // progress is reported.
    EXPECT_EQ(f.server.count(path), 1u);
    EXPECT_TRUE(progress.empty());

    // The same version republished with another artifact is staged again.
    f.publish("stable", "0.1.71", "other bytes");
    // An existing folder for the version isn't enough. The artifact has changed, so a second
    // download is due, and the old 200000 bytes give way to the 11 of the new text.
    EXPECT_EQ(describe(f.check(dir.path(), UpdateChannel::Stable)), "staged 0.1.71");
    EXPECT_EQ(f.server.count(path), 2u);
    EXPECT_EQ(fs::file_size(folder / "zevadev-0.1.71-linux-x86_64.tar.gz"), 11u);
}

TEST(UpdateCheck, RefusesBadArtifacts) {
    const std::string integrity =
        "stage failed: The update download didn't match its signature and was removed.";
    const struct {
        const char* name;
        std::string artifact;
        std::optional<std::uint64_t> size;
        std::optional<std::string> digest;
        // How many times the artifact is requested. A size over the limit is refused from the
        // manifest alone, hence 0; the other faults show only in the data.
        std::size_t downloads;
    } cases[] = {
        {"digest mismatch", "abc", {}, digest_of("abd"), 1},
        {"longer than declared", "abcdef", 3, digest_of("abc"), 1},
        {"over one GiB", "abc", 1073741825, {}, 0},
    };
    // In the second case the digest fits the first three bytes of abcdef, so the download must not
    // be cut at the declared size and then accepted. In the third, 1073741825 is 1 GiB (2^30) plus
    // one byte.
    for (const auto& c : cases) {
        Feed f;
        TempDir dir;
        f.publish("stable", "0.1.71", c.artifact, c.size, c.digest);
        EXPECT_EQ(describe(f.check(dir.path(), UpdateChannel::Stable)), integrity) << c.name;
        EXPECT_EQ(f.server.count("/files/zevadev-0.1.71-linux-x86_64.tar.gz"), c.downloads)
            << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "0.1.71")) << c.name;
        // The updates folder must be completely empty: a partial or temporary download left behind
        // also fails the test.
        for (const auto& e : fs::directory_iterator(dir.path())) ADD_FAILURE() << e.path();
    }
}

TEST(UpdateCheck, UnannouncedLengthReportsZeroThenDone) {
    Feed f;
    TempDir dir;
    f.publish("stable", "0.1.71", "payload");
    f.server.set_reply("/files/zevadev-0.1.71-linux-x86_64.tar.gz",
                       {.body = "payload", .announce_length = false});
    std::vector<UpdateStatus> progress;
    EXPECT_EQ(describe(f.check(dir.path(), UpdateChannel::Stable, &progress)), "staged 0.1.71");
    // Without an announced length the progress stays at 0 until the end, even though the manifest
    // states the size. That makes two reports, 0 and 100.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(describe(progress[0]), "downloading 0 0.1.71");
    EXPECT_EQ(describe(progress[1]), "downloading 100 0.1.71");
}

TEST(UpdateCheck, UnavailableWithoutFetching) {
    Feed f;
    TempDir dir;
    f.publish("stable", "0.1.71");
    EXPECT_EQ(describe(f.check(dir.path(), UpdateChannel::Stable, nullptr, true)),
              "unavailable: Updates are managed by your organization.");
    // Members not given keep their defaults. The first three calls each lack one thing the check
    // needs: the feed, an install folder or the platform key.
    const auto run = [&](UpdateCheckInput input) {
        return describe(check_and_stage_update(*f.client, input, {}, f.now));
    };
    EXPECT_EQ(run({.platform_key = kPlatform, .install = dir.path()}),
              "unavailable: Updates come from official Zevadev builds.");
    // The install member takes either the updates folder or a text saying why there is none, and
    // that text comes back as the reason.
    EXPECT_EQ(run({.feed = f.feed(), .platform_key = kPlatform,
                   .install = std::string(kNotInstalledMessage)}),
              "unavailable: " + std::string(kNotInstalledMessage));
    EXPECT_EQ(run({.feed = f.feed(), .install = dir.path()}),
              "unavailable: Updates aren't available for this device yet.");
    // None of the refusals above may touch the network, so the settings have to be checked before
    // the first request.
    EXPECT_EQ(f.server.requests().size(), 0u);

    f.server.set_reply("/stable/latest/latest.json", {.body = "{}"});
    EXPECT_EQ(run({.feed = f.feed(), .platform_key = kPlatform, .install = dir.path()}),
              "check failed: The update couldn't be verified, so it wasn't downloaded.");
}

TEST(UpdateCheck, CleansReleaseNotes) {
    // The limit of 500 counts characters, not bytes, and the ellipsis comes on top. In the last
    // case 499 letters and two accented ones make 501 characters, so the final one is cut. The
    // accented letter before it stays whole, although the kept text is then 501 bytes long.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {"  Fixes\r\n\tmore\x7f  ", "Fixes\nmore"},
        {"a\u200eb\u202ec\u2066d\u00a0", "abcd"},
        {std::string(500, 'x'), std::string(500, 'x')},
        {std::string(501, 'x'), std::string(500, 'x') + "\u2026"},
        {std::string(499, 'x') + "\u00e9\u00e9", std::string(499, 'x') + "\u00e9\u2026"},
    };
    for (const auto& [notes, expected] : cases) EXPECT_EQ(clean_release_notes(notes), expected);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::update
