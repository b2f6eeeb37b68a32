// Tracing a waterfall over a screen of rows, as the grid and the inspector do: 200 rows of an
// eight-step email waterfall, each row answered by a different step (or by none), so the trace
// reads up to every step's cell.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace {

namespace model = zevadev::model;
namespace storage = zevadev::storage;
using model::CellValue;
using model::Field;
using model::FieldType;

// Also the length of every per-step list below (ids, accept lists, guards) and of the cycle of
// answering steps in rows().
constexpr std::size_t kSteps = 8;
constexpr std::size_t kRows = 200;

// Builds the table the trace runs on: a domain column, one enrichment column per step with ids s1
// to s8, and a result formula over them. Guards and formula both come from
// waterfall_formula_texts, so they are made from the same ids and accept lists.
std::vector<Field> waterfall_fields() {
    std::vector<std::string> ids;
    for (std::size_t i = 1; i <= kSteps; ++i) ids.push_back("s" + std::to_string(i));
    // One accept list per step, in the order of ids; here each step's only accepted outcome is
    // valid, the outcome string rows() writes for the answering step.
    const std::vector<storage::AcceptList> accept(kSteps,
                                                  storage::AcceptList{storage::OutcomeClass::valid});
    const auto texts = storage::waterfall_formula_texts(
        ids, storage::ResultCapability::email_finder, accept, {});
    std::vector<Field> fields{Field{"field_domain", "domain", "Domain", FieldType::text()}};
    for (std::size_t i = 0; i < kSteps; ++i) {
        model::EnrichmentConfig config;
        config.provider_id = "p" + std::to_string(i + 1);
        config.method_id = "find";
        config.input_map.emplace("domain", model::InputBinding::field_id("field_domain"));
        // Points at the email inside the JSON cell that rows() writes, so path and cell shape must
        // change together.
        config.output_path = "/_zevadev_result/email";
        // A step for which no guard text was produced keeps its config without a run condition.
        if (texts.guards[i]) config.run_condition = model::RecordPredicate{*texts.guards[i], {}, {}};
        fields.push_back(Field{ids[i], ids[i], ids[i], FieldType::enrichment(config)});
    }
    model::FormulaDefinition definition;
    definition.expression = texts.result_formula;
    definition.referenced_field_ids = ids;
    fields.push_back(Field{"result", "result", "Result", FieldType::formula(definition)});
    return fields;
}

// Row r: steps before its answering step found nothing; rows whose answering step is past the
// last have no answer at all.
std::vector<zevadev::formula::RecordCells> rows() {
    std::vector<zevadev::formula::RecordCells> out(kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
        // Cycles through 0 to 8, where 8 means no step answers. That falls on 22 of the 200 rows.
        const std::size_t answering = r % (kSteps + 1);
        for (std::size_t s = 0; s < kSteps && s <= answering; ++s) {
            const bool found = s == answering;
            out[r].emplace("s" + std::to_string(s + 1),
                           CellValue::json(std::string("{\"_zevadev_outcome\":\"") +
                                           (found ? "valid" : "not_found") +
                                           "\",\"_zevadev_result\":{\"email\":\"" +
                                           (found ? "row" + std::to_string(r) + "@b.co" : "") +
                                           "\"}}"));
        }
    }
    return out;
}

void BM_TraceScreenOfRows(benchmark::State& state) {
    const auto fields = waterfall_fields();
    const auto group = storage::waterfall_groups_of_fields(fields).at(0);
    const auto cells = rows();
    std::size_t answered = 0;
    for (auto _ : state) {
        // Reset on each iteration so that the counter reports one pass over the rows, not a sum
        // that grows with the iteration count.
        answered = 0;
        for (const auto& row : cells) {
            auto trace = storage::trace_waterfall_row(fields, group, row);
            if (!trace) {
                state.SkipWithError("trace failed");
                // SkipWithError only marks the run as failed; the return is what leaves the loop.
                return;
            }
            answered += trace->answered ? 1 : 0;
            benchmark::DoNotOptimize(trace);
        }
    }
    state.counters["rows"] = static_cast<double>(kRows);
    state.counters["answered"] = static_cast<double>(answered);
}
BENCHMARK(BM_TraceScreenOfRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
