// Provider requests against the loopback HTTPS stand-in: guarded requests from 8 threads
// reusing connections; one guarded request against the same exchange over bare libcurl (same
// connection reuse, no guard); a 1 MiB answer read and parsed.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace {

using namespace zevadev::connector_kit;
using zevadev::model::IpAddress;

// Measures HTTPS exchanges with a server inside the same process, through the guarded runtime and
// through plain libcurl, and the JSON parse of the large answer by itself. One shared instance
// holds the certificate authority, the server and the runtime, so the request benchmarks meet the
// same certificate and replies. Members are built in declaration order: the server needs a
// certificate from the authority, and the runtime needs the server's port. They are torn down in
// reverse, the runtime before the server it talks to.
struct Stand {
    zevadev::testing::TestCa ca;
    zevadev::testing::LoopbackServer server{zevadev::testing::LoopbackOptions{
        .tls = ca.issue({"provider.test"}, {"127.0.0.1"}), .keep_alive = true}};
    std::unique_ptr<ProviderHttpRuntime> runtime;

    Stand() {
        server.set_reply("/small", {.status = 200, .body = R"({"ok":true,"n":1})"});
        server.set_reply("/mib", {.status = 200, .body = big_answer()});
        ProviderHttpTestHooks hooks{
            .resolver = [](const std::string&, std::chrono::milliseconds) {
                return std::expected<std::vector<IpAddress>, ResolveFailure>(
                    std::vector<IpAddress>{*IpAddress::parse("127.0.0.1")});
            },
            .is_non_public = [](const IpAddress& a) { return a.bytes[0] != 127 || a.bytes[3] != 1; },
            .ca_pem = ca.certificate_pem(),
            .https_port = server.port(),
        };
        runtime = std::move(*new_provider_http_runtime_for_tests({}, hooks));
    }

    static std::string big_answer() {
        // Each element is 47 bytes, so the loop stops after 22,128 of them, at 1,040,017 bytes
        // with the opening bracket. The last comma is then overwritten by the closing bracket,
        // which keeps the array valid JSON.
        std::string body = "[";
        while (body.size() < 1'040'000) body += R"({"id":12345,"name":"Example Person","ok":true},)";
        body.back() = ']';
        return body;
    }
};

Stand& stand() {
    // Built on first use; the language makes that initialisation happen once even when the 8
    // benchmark threads arrive together.
    static Stand s;
    return s;
}

ProviderHttpRequest request(const char* path) {
    ProviderHttpRequest r;
    r.url = std::string("https://provider.test") + path;
    return r;
}

void BM_GuardedRequest(benchmark::State& state) {
    Stand& s = stand();
    for (auto _ : state) {
        auto result = s.runtime->send(request("/small"));
        if (!result) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuardedRequest)->Threads(1)->Threads(8)->UseRealTime();

size_t sink(char*, size_t size, size_t count, void* user) {
    // Only the length of the answer is kept, with filler in place of its bytes. Returning less
    // than the full size would make libcurl abort the transfer.
    static_cast<std::string*>(user)->append(size * count, 'x');
    return size * count;
}

void BM_BareCurlRequest(benchmark::State& state) {
    Stand& s = stand();
    CURLSH* share = curl_share_init();
    // The connection pool lives in the share, so a connection outlasts the easy handle that each
    // iteration creates and cleans up.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    const std::string url = "https://127.0.0.1:" + std::to_string(s.server.port()) + "/small";
    // The blob below is passed without a copy, so this string must stay alive and unchanged
    // through the transfers.
    std::string ca = s.ca.certificate_pem();
    for (auto _ : state) {
        CURL* e = curl_easy_init();
        std::string body;
        curl_blob blob{ca.data(), ca.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_SHARE, share);
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &sink);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(e) != CURLE_OK) state.SkipWithError("request failed");
        curl_easy_cleanup(e);
    }
    curl_share_cleanup(share);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlRequest)->UseRealTime();

void BM_OneMiBAnswer(benchmark::State& state) {
    Stand& s = stand();
    for (auto _ : state) {
        auto result = s.runtime->send(request("/mib"));
        if (!result || !result->body.is_array()) state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(state.iterations() * 1'040'000);
}
BENCHMARK(BM_OneMiBAnswer)->UseRealTime()->Unit(benchmark::kMillisecond);

// The parse alone, to tell the reader's share of the 1 MiB exchange from the transfer's.
void BM_OneMiBParseOnly(benchmark::State& state) {
    const std::string body = Stand::big_answer();
    for (auto _ : state) {
        auto value = zevadev::platform::json::parse(body);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_OneMiBParseOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
