// Shaping provider answers for storage: trimming an over-large answer to the stored limit and
// redacting a call's secrets from a large answer.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zevadev/storage/integration/answer_trim.hpp"
#include "zevadev/storage/integration/redaction.hpp"

namespace {

namespace json = zevadev::platform::json;
namespace storage = zevadev::storage;

// About 1 MiB: 64 members of 16 KiB texts and a few small ones.
json::Value large_answer() {
    json::Value answer = json::Value::object();
    for (int i = 0; i < 64; ++i) {
        // Each text repeats a single letter, and the letters start over after 26: member 27 is all
        // "b". The 64 texts come to 1,048,576 characters before keys and quotes.
        answer.append("blob_" + std::to_string(i), json::Value::string(std::string(16'384, 'a' + i % 26)));
    }
    answer.append("email", json::Value::string("a@b.co"));
    answer.append("http_status", json::Value::from_u64(200));
    return answer;
}

void BM_TrimAnswer1MiB(benchmark::State& state) {
    const json::Value answer = large_answer();
    // The outputs name the same small email member that the answer ends with, next to the large
    // texts.
    json::Value outputs = json::Value::object();
    outputs.append("email", json::Value::string("a@b.co"));
    for (auto _ : state) {
        auto trimmed = storage::trim_answer(answer, outputs, {});
        benchmark::DoNotOptimize(trimmed);
    }
    // Reports the size of the untrimmed answer, which is const and so the same input for every
    // iteration.
    state.counters["answer_bytes"] = static_cast<double>(storage::compact_json_size(answer));
}
BENCHMARK(BM_TrimAnswer1MiB)->Unit(benchmark::kMillisecond);

void BM_RedactSecrets64KiB(benchmark::State& state) {
    json::Value answer = json::Value::object();
    json::Value items = json::Value::array();
    for (int i = 0; i < 730; ++i) {
        json::Value item = json::Value::object();
        item.append("name", json::Value::string("row " + std::to_string(i) + " with some ordinary text"));
        item.append("url", json::Value::string("https://example.test/p?q=" + std::to_string(i) + "&key=none"));
        items.push_back(std::move(item));
    }
    answer.append("items", std::move(items));
    // The only member that contains secrets: it holds the first two of the list below. The third
    // occurs nowhere, so the search also runs for a needle without a match.
    answer.append("echo", json::Value::string("token sk_live/abc123 and pk_test 456"));
    const std::vector<std::string> secrets = {"sk_live/abc123", "pk_test 456", "Bearer xyz"};
    // The needles are prepared once, so the loop measures redaction alone.
    const storage::SecretNeedles needles = storage::secret_needles(secrets);
    for (auto _ : state) {
        // Every iteration redacts its own copy, so the next one finds the secrets still in place.
        // The timer is stopped while copying, but the copy is destroyed with it running.
        state.PauseTiming();
        json::Value copy = answer;
        state.ResumeTiming();
        storage::redact_secrets(copy, needles.needles());
        benchmark::DoNotOptimize(copy);
    }
    // Measures the original answer, not a redacted copy.
    state.counters["answer_bytes"] = static_cast<double>(storage::compact_json_size(answer));
}
BENCHMARK(BM_RedactSecrets64KiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
