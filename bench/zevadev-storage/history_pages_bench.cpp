// The history views' reads at scale, in the encrypted store: 100,000 commits over 20 tables
// (`ZEVADEV_BENCH_COMMITS` sets another count) of mixed kinds, actors and sources, restores
// among them. The workspace page's first page (total, five facets, page, restore links over
// each named table's newest 5,000 changes), the same with a search, keyset pages 10 %, 50 % and
// 90 % deep, and one table's rail first page.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/transaction.hpp"
#include "zevadev/storage/vc/history_rail.hpp"

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;
using bench::check;

// An encrypted store in its own folder, filled with generated commits. The members are initialised
// in the order they are declared, so the folder and the key exist when the constructor opens the
// database with them.
struct Workspace {
    fs::path dir = bench::fresh_bench_folder("zevadev-history-pages-bench");
    platform::SecretBytes key{32};
    std::unique_ptr<storage::StoreHandle> store;
    // Counts the commits made so far and is also the number of the next one, so ids run from c_0
    // to c_(written - 1).
    std::int64_t written = 0;

    Workspace() {
        auto opened = storage::open_workspace_database(bench::bench_workspace_file(dir), key.view());
        check(opened.has_value(), "open");
        store = std::make_unique<storage::StoreHandle>(std::move(*opened));
    }
    // The store is closed before its folder is deleted; left to the member's own destructor, it
    // would close after the files were gone.
    ~Workspace() {
        store.reset();
        fs::remove_all(dir);
    }
    static std::string id(std::int64_t n) { return "c_" + std::to_string(n); }

    // Makes commit n from its number alone, apart from the parent. The table is n % 20, the kind
    // follows n % 10 and the actor n % 5, so a table sees a fixed pattern: t_7 gets commits 7, 27,
    // 47 and so on, all of them cell edits by u_bob.
    storage::CommitRow next() {
        using K = storage::CommitKind;
        const std::int64_t n = written;
        storage::NewCommit c;
        c.id = id(n);
        const char* actors[] = {"desktop_local", "u_ada", "u_bob", "agent_local", "u_cy"};
        c.actor_id = actors[n % 5];
        c.scope.table_ids = {"t_" + std::to_string(n % 20)};
        // Commits are one second apart, so a higher number is also a later time.
        c.created_at_utc_ms = 1'700'000'000'000 + n * 1000;
        switch (n % 10) {
            case 0:
                c.kind = K::import_applied;
                c.message = "Import CSV";
                c.summary.rows_added = 10;
                break;
            case 1:
                c.kind = K::field_added;
                c.message = "Add enrichment column";
                c.scope.field_ids = {"f_" + std::to_string(n % 7)};
                c.scope.provider_id = "leadmagic";
                c.summary.note = "Work email|enrichment";
                break;
            case 2:
                c.kind = K::provider_results_applied;
                c.message = "Apply provider results";
                c.scope.provider_id = "leadmagic";
                c.summary.outcomes_found = 3;
                break;
            case 3:
                c.kind = K::view_changed;
                c.message = "Rename view";
                break;
            case 4:
                // A restore needs an earlier commit of the same table, and 20 back is always that:
                // commit 44 on t_4 restores c_24, also on t_4. Commits 4, 14, 24 and 34 fall
                // through and become plain edits.
                if (n >= 40) {
                    // Back to the table's change of 20 commits before.
                    c.kind = K::reverted_to_version;
                    c.message = "Restored version";
                    c.scope.job_id = id(n - 20);  // where a restore keeps its target
                    break;
                }
                [[fallthrough]];
            default:
                c.kind = K::manual_edit_batch;
                c.message = "Edit cells " + std::to_string(n);
                c.summary.cells_updated = 1;
        }
        // Commits 0, 3, 6 and so on are marked as made by an agent; the others keep the default
        // source.
        if (n % 3 == 0) {
            c.source.kind = model::CommitSource::Kind::Agent;
            c.source.provider = model::AgentProviderKind::Codex;
        }
        // The parent is the head now stored, so each commit has to be written before next() is
        // called again; two calls in a row would give both the same parent.
        c.parent_id = storage::read_head_commit(store->connection(), store->workspace_id()).value();
        c.expected_parent_id = c.parent_id;
        ++written;
        auto row = storage::prepare_commit_record(std::move(c));
        check(row.has_value(), "prepare");
        return std::move(*row);
    }
    // Writes n commits in one transaction, which spares a disk commit for each. next() reads the
    // head through the same connection, so it sees the commit just written although the
    // transaction is still open.
    void fill(std::int64_t n) {
        auto tx = storage::Transaction::begin_or_join(store->connection());
        check(tx.has_value(), "begin");
        for (std::int64_t i = 0; i < n; ++i) {
            auto row = next();
            auto written_ok = storage::write_commit(store->connection(), store->workspace_id(), row);
            if (!written_ok) std::fprintf(stderr, "%s\n", written_ok.error().display().c_str());
            check(written_ok.has_value(), "fill");
        }
        check(tx->commit().has_value(), "commit");
    }
};

// The first call builds and fills the workspace, and later calls share it, so the benchmarks read
// the same history. It is destroyed at program exit, which also removes the folder.
Workspace& workspace() {
    static const std::unique_ptr<Workspace> ws = [] {
        auto w = std::make_unique<Workspace>();
        w->fill(bench::bench_commit_count());
        return w;
    }();
    return *ws;
}

// 0 first page, 1 first page with a search, 2..4 keyset pages 10/50/90 % deep.
void BM_WorkspacePage(benchmark::State& state) {
    Workspace& ws = workspace();
    const int mode = static_cast<int>(state.range(0));
    storage::WorkspaceHistoryQuery query;
    // With 100,000 commits, five messages contain this text: "Edit cells 42425" to "Edit cells
    // 42429". Commit 4242 itself has another kind and message.
    if (mode == 1) query.search = "cells 4242";
    if (mode >= 2) {
        const std::int64_t depth[] = {10, 50, 90};
        // The cursor counts back from the newest commit. With 100,000 commits, mode 2 starts at
        // c_89999, mode 3 at c_49999 and mode 4 at c_9999.
        query.cursor = Workspace::id(ws.written - 1 - ws.written * depth[mode - 2] / 100);
    }
    for (auto _ : state) {
        auto page = storage::list_workspace_commits(*ws.store, query, 50);
        check(page.has_value(), "list_workspace_commits");
        benchmark::DoNotOptimize(page->entries.size());
    }
}

// Table t_7 holds one commit in twenty, so 5,000 of 100,000, of which one page of 50 is asked for.
void BM_RailFirstPage(benchmark::State& state) {
    Workspace& ws = workspace();
    for (auto _ : state) {
        auto page = storage::list_table_commits(*ws.store, "t_7", {}, 50);
        check(page.has_value(), "list_table_commits");
        benchmark::DoNotOptimize(page->entries.size());
    }
}

// Prints the usual console table and also keeps the times of the first page and the deepest page
// for the closing line in main.
class LastLine : public benchmark::ConsoleReporter {
public:
    double first = 0, deepest = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const std::string name = run.benchmark_name();
            // The names are compared whole, so renaming the benchmark or adding an option that
            // extends its name, such as a fixed iteration count, would leave these times at 0.
            if (name == "BM_WorkspacePage/0") first = run.GetAdjustedRealTime();
            if (name == "BM_WorkspacePage/4") deepest = run.GetAdjustedRealTime();
        }
    }
};

}  // namespace

BENCHMARK(BM_WorkspacePage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RailFirstPage)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    LastLine reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // If a filter skipped the first page, its time is still 0 and the ratio is printed as 0
    // instead of dividing by it.
    std::printf("workspace first page %.1f ms; 90 %% deep keyset page / first page: %.2f\n",
                reporter.first, reporter.first > 0 ? reporter.deepest / reporter.first : 0.0);
    return 0;
}
