// The commit history at scale, in the encrypted store: writing one commit into a workspace of no
// commits and of 100,000 (`ZEVADEV_BENCH_COMMITS` sets another count), opening the workspace
// there (and the two commit repairs of every open alone), and pages of list_commits: the first
// page of 50, a page 99 % deep through the cursor, a search, and a sort by actor.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/commit_repairs.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/transaction.hpp"
#include "zevadev/storage/vc/commit_list.hpp"

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;

using bench::check;

// Owns a temporary folder and the open store in it, and writes a linear chain of commits there.
// The folder goes away with the object.
struct Workspace {
    fs::path dir;
    fs::path path;
    platform::SecretBytes key{32};
    std::unique_ptr<storage::StoreHandle> store;
    // The number of commits made so far. It also supplies the next commit's id, time, actor, table
    // and message, so it has to grow by one per commit.
    std::int64_t written = 0;

    explicit Workspace(const std::string& name)
        : dir(fs::temp_directory_path() / ("zevadev-commit-bench-" + name)) {
        fs::remove_all(dir);
        path = bench::bench_workspace_file(dir);
        open();
    }
    ~Workspace() {
        // The store is closed before its folder is deleted, so that no database file is removed
        // while still open.
        store.reset();
        fs::remove_all(dir);
    }
    void open() {
        // Releases the previous handle before the same file is opened again. BM_Open therefore
        // measures closing as well as opening.
        store.reset();
        auto opened = storage::open_workspace_database(path, key.view());
        check(opened.has_value(), "open");
        store = std::make_unique<storage::StoreHandle>(std::move(*opened));
    }
    // Builds the next commit on top of the current head. The row has to be written before this is
    // called again, or two commits would name the same parent. With written = 20 it makes c_20 by
    // u_ada, an import on table t_0 at time 1020.
    storage::CommitRow next() {
        storage::NewCommit n;
        n.id = "c_" + std::to_string(written);
        const char* actors[] = {"u_ada", "u_bob", "u_cy", "agent_codex"};
        n.actor_id = actors[written % 4];
        n.message = written % 10 == 0 ? "Import CSV" : "Edit cells " + std::to_string(written);
        n.kind = written % 10 == 0 ? storage::CommitKind::import_applied
                                   : storage::CommitKind::manual_edit_batch;
        n.scope.table_ids = {"t_" + std::to_string(written % 20)};
        n.summary.cells_updated = 1;
        // Times rise with the ids, so newest first also means highest number first.
        n.created_at_utc_ms = 1000 + written;
        n.parent_id = storage::read_head_commit(store->connection(), store->workspace_id()).value();
        n.expected_parent_id = n.parent_id;
        ++written;
        return storage::prepare_commit_record(std::move(n)).value();
    }
    // One commit in its own transaction, as a change writes it.
    void write_one() {
        auto row = next();
        auto tx = storage::Transaction::begin_or_join(store->connection());
        check(tx.has_value(), "begin");
        check(storage::write_commit(store->connection(), store->workspace_id(), row).has_value(),
              "write_commit");
        check(tx->commit().has_value(), "commit");
    }
    // Writes all commits in one transaction. The head is read through the same connection, which
    // sees its own uncommitted writes, so each commit still links to the one before.
    void fill(std::int64_t n) {
        auto tx = storage::Transaction::begin_or_join(store->connection());
        check(tx.has_value(), "begin");
        for (std::int64_t i = 0; i < n; ++i) {
            auto row = next();
            check(storage::write_commit(store->connection(), store->workspace_id(), row)
                      .has_value(),
                  "fill");
        }
        check(tx->commit().has_value(), "commit");
    }
};

// Filled once, removed at exit.
Workspace& full_workspace() {
    static const std::unique_ptr<Workspace> ws = [] {
        auto w = std::make_unique<Workspace>("full");
        w->fill(bench::bench_commit_count());
        return w;
    }();
    return *ws;
}

void BM_WriteCommit(benchmark::State& state) {
    const bool full = state.range(0) != 0;
    std::unique_ptr<Workspace> empty;
    // The empty workspace is made anew each time the library calls this function, and it grows as
    // the loop writes. The full one is shared and keeps the commits added here, so later
    // benchmarks see them too.
    Workspace* ws = full ? &full_workspace() : (empty = std::make_unique<Workspace>("empty")).get();
    for (auto _ : state) ws->write_one();
    state.counters["commits"] = static_cast<double>(ws->written);
}

void BM_Open(benchmark::State& state) {
    Workspace& ws = full_workspace();
    for (auto _ : state) ws.open();
}

// The two commit repairs every open runs, alone.
void BM_OpenRepairs(benchmark::State& state) {
    Workspace& ws = full_workspace();
    for (auto _ : state) {
        // Argument 0 selects the short id backfill, anything else the rebuild of the list
        // metadata.
        if (state.range(0) == 0) {
            check(storage::backfill_commit_short_ids(ws.store->connection()).has_value(),
                  "short ids");
        } else {
            check(storage::rebuild_commit_list_metadata(ws.store->connection()).has_value(),
                  "rebuild");
        }
    }
}

// The argument picks the page: 0 the first, 1 a deep one, 2 a search, 3 a sort by actor. Cursor
// and filter stay fixed, so each iteration fetches the same page.
void BM_ListPage(benchmark::State& state) {
    Workspace& ws = full_workspace();
    const int mode = static_cast<int>(state.range(0));
    storage::CommitListFilter filter;
    std::optional<std::string> cursor;
    if (mode == 1) {
        // The cursor of a page 99 % into the history (newest first).
        const std::int64_t deep = ws.written - ws.written * 99 / 100;
        cursor = "c_" + std::to_string(deep);
    } else if (mode == 2) {
        // Commit 4242 is not a tenth one, so its message is "Edit cells 4242"; the history has to
        // be longer than that for it to exist.
        filter.search = "cells 4242";
    } else if (mode == 3) {
        // Only four actors exist, so this sort has to order long runs of equal values.
        filter.sort = storage::CommitSortField::actor;
    }
    for (auto _ : state) {
        auto page = storage::list_commits(*ws.store, ws.store->workspace_id(), 50, cursor, filter);
        check(page.has_value(), "list_commits");
        benchmark::DoNotOptimize(page->entries.size());
    }
}

// Remembers the figures the last line is made of.
class LastLine : public benchmark::ConsoleReporter {
public:
    // Zero means that the benchmark did not run, for example because a command line filter left it
    // out.
    double write_empty = 0, write_full = 0, first = 0, deep = 0;
    // Calls the base class first, so the usual console table still appears. The names are compared
    // whole, argument included, so renaming a benchmark or changing its arguments requires the
    // same change here. Both times of a pair share one unit, which cancels out in the ratio.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const std::string name = run.benchmark_name();
            const double t = run.GetAdjustedCPUTime();
            if (name == "BM_WriteCommit/0") write_empty = t;
            if (name == "BM_WriteCommit/1") write_full = t;
            if (name == "BM_ListPage/0") first = t;
            if (name == "BM_ListPage/1") deep = t;
        }
    }
};

}  // namespace

BENCHMARK(BM_WriteCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// A fixed ten iterations, instead of letting the library choose the count.
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenRepairs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    LastLine reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A figure that was not measured prints as 0.00 instead of dividing by zero.
    std::printf("write_commit at scale / empty (CPU): %.2f; deep page / first page (CPU): %.2f\n",
                reporter.write_empty > 0 ? reporter.write_full / reporter.write_empty : 0.0,
                reporter.first > 0 ? reporter.deep / reporter.first : 0.0);
    return 0;
}
