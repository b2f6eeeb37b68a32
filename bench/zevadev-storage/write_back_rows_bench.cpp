// Planning a send run of 100,000 list items into a table: a fifth of the items reach rows they
// are linked to (half of those change), a fifth match existing rows by key, the rest create new
// rows, some of them shared by two items with one key.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zevadev/storage/integration/write_back.hpp"

namespace {

namespace storage = zevadev::storage;
using zevadev::model::CellValue;
using zevadev::model::FieldType;

const std::vector<storage::Field> kFields = {{"f_name", "name", "Name", FieldType::text()},
                                             {"f_domain", "domain", "Domain", FieldType::url()},
                                             {"f_size", "size", "Size", FieldType::number()}};

// Input for one plan: the items grouped by source record, and what the target table already holds
// for them.
struct Run {
    std::vector<storage::SendSource> sources;
    storage::SendTargets targets;
};

// Deterministic in the item count, so runs can be compared. Items are numbered across sources:
// item 37 is the eighth item of rec_3.
Run run_of(std::size_t items) {
    Run run;
    const std::size_t per_source = 10;
    for (std::size_t s = 0; s * per_source < items; ++s) {
        storage::SendSource source{"rec_" + std::to_string(s), {}, 0};
        for (std::size_t k = 0; k < per_source && s * per_source + k < items; ++k) {
            const std::size_t i = s * per_source + k;
            // The modulo makes keys repeat: with 100,000 items, items 95,000 to 99,999 reuse the
            // keys of items 0 to 4,999. The repeats belong to other source records, so their refs
            // below stay distinct.
            const std::string key = "item_" + std::to_string(i % 95'000);
            source.items.push_back({key,
                                    {{"f_name", CellValue::text("Name " + std::to_string(i))},
                                     {"f_domain", CellValue::text("acme" + std::to_string(i) + ".test")},
                                     {"f_size", CellValue::text(std::to_string(i % 500))}}});
            const storage::SendItemRef ref{source.source_record_id, key};
            const std::string target = "tgt_" + std::to_string(i);
            if (i % 5 == 0) {
                run.targets.row_links[ref] = target;
            } else if (i % 5 == 1) {
                run.targets.matched_rows[ref] = target;
            } else {
                // Three items in five have neither link nor match, and skip the current cells too,
                // since no target row exists for them.
                continue;
            }
            // Odd items already hold the name being sent and even ones hold Old. Item 5 is linked
            // with the same name, item 10 is linked with a different one.
            storage::SendCells current{{"f_name", CellValue::text(i % 2 ? "Name " + std::to_string(i) : "Old")}};
            run.targets.current_cells[target] = std::move(current);
        }
        run.sources.push_back(std::move(source));
    }
    // Each linked or matched item has its own target id, so 100,000 items give 40,000 existing
    // rows.
    run.targets.record_count = run.targets.current_cells.size();
    return run;
}

void BM_WriteBackRows(benchmark::State& state) {
    // Built once, outside the loop, so generating the strings is never timed.
    const Run base = run_of(static_cast<std::size_t>(state.range(0)));
    std::uint64_t created = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The call below takes sources and targets by move, so each iteration needs a fresh copy,
        // made while the clock is paused.
        Run copy = base;
        state.ResumeTiming();
        auto plan = storage::write_back_rows({"table_t", std::string("f_domain"), false}, kFields,
                                             std::move(copy.sources), std::move(copy.targets));
        if (!plan) {
            state.SkipWithError("plan refused");
            return;
        }
        // Overwritten rather than added up, so the counter describes a single plan.
        created = plan->created;
        benchmark::DoNotOptimize(plan);
    }
    state.counters["items"] = static_cast<double>(state.range(0));
    state.counters["created"] = static_cast<double>(created);
}
BENCHMARK(BM_WriteBackRows)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
