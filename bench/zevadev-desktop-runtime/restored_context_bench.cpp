// The context an agent session is restored with: the newest lines of a long thread fitted into
// the context budget, over a thread of 100,000 text turns.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zevadev/desktop_runtime/agents/restored_context.hpp"

namespace {

namespace storage = zevadev::storage;
namespace aec = storage::agent_event_content;

// Turns alternate between user (even seq) and assistant (odd seq), and ids and timestamps rise
// with seq, so the last element is the newest. For i = 3 the event is evt_3, an assistant turn
// created at 1,700,000,000,003.
std::vector<storage::AgentEvent> thread_events() {
    std::vector<storage::AgentEvent> events;
    events.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
        storage::AgentEvent e;
        e.id = "evt_" + std::to_string(i);
        e.thread_id = "thr_1";
        e.seq = i;
        const std::string role = i % 2 == 0 ? "user" : "assistant";
        e.role = role;
        e.content.value = aec::Text{role, "Row " + std::to_string(i) + ": look up the work e-mail of the "
                                          "contact at acme.example and keep the verified one."};
        // The kind is read from the content, so the content has to be assigned first.
        e.kind = e.content.kind();
        e.created_at_utc_ms = 1'700'000'000'000 + i;
        events.push_back(std::move(e));
    }
    return events;
}

void BM_BuildRestoredContext(benchmark::State& state) {
    // Built once outside the loop, so the timing covers only the fitting.
    const auto events = thread_events();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto context = zevadev::desktop_runtime::build_restored_context(events);
        // A result without a value is reported as 0 bytes. The counter keeps the size from the
        // last iteration.
        bytes = context ? context->size() : 0;
        benchmark::DoNotOptimize(context);
    }
    state.counters["events"] = static_cast<double>(events.size());
    state.counters["context_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildRestoredContext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
