/*
 * Supplies a run context whose callbacks append what a run claims, checkpoints and reports to one
 * Recorded, so a test can run a column without a real store behind it. The callbacks hold that
 * Recorded by reference, so it must outlive the context and any copy of it.
 */
#pragma once

// A column run's recording callbacks and planned rows, for run tests over the dispatch fixture.

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dispatch_fixture.hpp"
#include "zevadev/desktop_runtime/enrichment/run_column.hpp"

namespace zevadev::desktop_runtime::testing {

// The mutex guards reported alone; claimed and checkpointed are appended to without it, so their
// callbacks must not overlap.
struct Recorded {
    std::mutex mutex;
    std::vector<RowRecord> reported;
    std::vector<std::pair<std::string, std::uint64_t>> checkpointed;
    std::vector<std::string> claimed;
};

inline RunColumnContext context(Recorded& rec, std::uint64_t budget, std::uint32_t concurrency = 1) {
    RunColumnContext ctx;
    ctx.project_id = "ws";
    ctx.provider_id = "fakeprov";
    ctx.operation = "lookup";
    ctx.limiter_key = "lookup";
    ctx.config_hash = "cfg";
    ctx.dispatch_budget = budget;
    ctx.concurrency = concurrency;
    ctx.claim_rows = [&rec](std::span<const RunRow> rows) -> RunResult<std::vector<std::uint64_t>> {
        std::vector<std::uint64_t> gens;
        for (const auto& r : rows) {
            rec.claimed.push_back(r.record_id);
            // One generation per row, in row order; the fixed 7 lets a test recognise the claim's
            // generation when it comes back through checkpoint_row.
            gens.push_back(7);
        }
        return gens;
    };
    ctx.checkpoint_row = [&rec](const RowRecord& r, std::uint64_t gen) -> RunResult<void> {
        rec.checkpointed.emplace_back(r.record_id, gen);
        return {};
    };
    ctx.report_row = [&rec](const RowRecord& r) -> RunResult<void> {
        std::scoped_lock lock(rec.mutex);
        rec.reported.push_back(r);
        return {};
    };
    return ctx;
}

inline std::vector<RunRow> rows(std::size_t n) {
    std::vector<RunRow> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back({"rec_" + std::to_string(i), parse(R"({"email":"u)" + std::to_string(i) + R"(@b.co"})")});
    }
    return out;
}

inline std::vector<std::string> statuses(const RunColumnSummary& s) {
    std::vector<std::string> out;
    for (const auto& r : s.records) out.push_back(r.status);
    return out;
}

}  // namespace zevadev::desktop_runtime::testing
