// A column run over many planned rows: 8 workers, the in-process fake integration, a sender that
// answers at once, recording claim and checkpoint callbacks, an encrypted workspace store under
// /dev/shm (tmpfs). Reports rows per second and commits per row.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../../zevadev-desktop-runtime/tests/enrichment/fake_integration.hpp"
#include "instant_provider.hpp"
#include "zevadev/desktop_runtime/enrichment/run_column.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace {

namespace dr = zevadev::desktop_runtime;
namespace kit = zevadev::connector_kit;
namespace storage = zevadev::storage;
namespace json = zevadev::platform::json;

using zevadev::desktop_runtime::bench::count_commits;
using zevadev::desktop_runtime::bench::InstantSender;

// Times one run of a column over n rows. The store, catalog, integration and rows are set up once
// per size, and the callback context is rebuilt for each iteration.
void BM_RunColumn(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    kit::ProviderCatalog catalog;
    (void)catalog.install_built_in_pack(dr::testing::fake_pack());
    zevadev::desktop_runtime::bench::TmpfsWorkspace workspace;
    if (!workspace.store) {
        // SkipWithError only marks the run as failed and does not leave the function, so the
        // return is needed before the store is used.
        state.SkipWithError("store did not open");
        return;
    }
    auto store = workspace.store;
    std::atomic<std::uint64_t> commits{0};
    // The hook is attached to the writer connection alone, so commits on other connections are not
    // counted. The counter is atomic because commits may come from worker threads.
    sqlite3_commit_hook(store->writer.connection(), count_commits, &commits);

    dr::testing::FakeIntegration integration;
    InstantSender sender;
    storage::SpendLimiter limiter(std::nullopt, 60'000, 1u << 30);
    const dr::RowDispatchContext dispatch{false, store,
                                          dr::DispatchContext{integration, sender, std::string("k"), limiter, catalog}};
    std::vector<dr::RunRow> rows;
    for (std::size_t i = 0; i < n; ++i) {
        rows.push_back({"rec_" + std::to_string(i), *json::parse(R"({"email":"u)" + std::to_string(i) + R"(@b.co"})")});
    }
    // Guards the plain checkpoints counter, which the checkpoint callback raises while 8 workers
    // are running.
    std::mutex recorded;
    std::uint64_t checkpoints = 0;
    std::uint64_t finished = 0;
    int run = 0;
    double seconds = 0;
    for (auto _ : state) {
        dr::RunColumnContext ctx;
        ctx.project_id = store->writer.workspace_id().empty() ? "ws" : store->writer.workspace_id();
        ctx.provider_id = "fakeprov";
        ctx.operation = "lookup";
        ctx.limiter_key = "lookup";
        ctx.config_hash = "cfg_" + std::to_string(run++);  // new keys, so nothing replays
        // The budget equals the row count, which leaves room for one dispatch per row.
        ctx.dispatch_budget = n;
        ctx.concurrency = 8;
        // Answers with one value per row of the batch, in a vector as long as the batch, so every
        // row is claimed with the number 1.
        ctx.claim_rows = [](std::span<const dr::RunRow> batch) -> dr::RunResult<std::vector<std::uint64_t>> {
            return std::vector<std::uint64_t>(batch.size(), 1);
        };
        ctx.checkpoint_row = [&](const dr::RowRecord&, std::uint64_t) -> dr::RunResult<void> {
            std::scoped_lock lock(recorded);
            ++checkpoints;
            return {};
        };
        ctx.report_row = [&](const dr::RowRecord&) -> dr::RunResult<void> { return {}; };
        // Cleared right before the clock starts, so commits made while the store was opened do not
        // enter the per-row figure.
        commits = 0;
        const auto started = std::chrono::steady_clock::now();
        auto summary = dr::run_with_workers(ctx, rows, dispatch);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!summary) {
            // The loop must be left by hand after an error, and the summary has no records to
            // count in that case.
            state.SkipWithError(summary.error().debug().c_str());
            break;
        }
        // Finished rows and seconds both add up over the iterations, so their quotient stays a
        // rate.
        finished += summary->records.size();
    }
    // Wall time: the workers' time is not the calling thread's CPU time.
    state.counters["rows_per_s"] = seconds > 0 ? static_cast<double>(finished) / seconds : 0;
    // The commit count covers the last iteration only, so it is divided by n and not by finished:
    // 500 commits for 2,000 rows give 0.25.
    state.counters["commits_per_row"] = static_cast<double>(commits.load()) / static_cast<double>(n);
    store.reset();
}
// One iteration per size, as a single run already covers 2,000 or 100,000 rows.
BENCHMARK(BM_RunColumn)->Arg(2'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
