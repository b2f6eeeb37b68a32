// Import-side throughput of the value layer: lenient coercion of pasted or imported texts by
// field type, type inference over a column's samples and the JSON cell check of a full 64 KiB
// text. The last line prints imported values per second over the mixed column.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/json_cell_check.hpp"
#include "zevadev/model/type_inference.hpp"

namespace {

using namespace zevadev::model;

// The type is the target of the coercion, and the values are the raw texts as an import would
// deliver them.
struct Column {
    FieldType type;
    std::vector<std::string> values;
};

// Five columns of 2,000 texts each, all derived from the index, so every run coerces the same
// 10,000 values.
std::vector<Column> make_columns() {
    std::vector<Column> columns;
    Column numbers{FieldType::number(), {}};
    Column dates{FieldType::date(), {}};
    Column emails{FieldType::email(), {}};
    Column booleans{FieldType::boolean(), {}};
    Column texts{FieldType::text(), {}};
    for (int i = 0; i < 2'000; ++i) {
        // The fraction is not padded: i = 101 gives "3737.1".
        numbers.values.push_back(std::to_string(i * 37) + "." + std::to_string(i % 100));
        // Months run from 01 to 09 and days from 10 to 19, so every text is a real date. For i =
        // 12 it is 2024-04-12.
        dates.values.push_back("2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10));
        emails.values.push_back("Person." + std::to_string(i) + "@Example.com");
        booleans.values.push_back(i % 2 ? "yes" : "False");
        // The escaped bytes are a zero-width space in UTF-8. Together with the outer blanks they
        // give the text column characters that a plain ASCII value would not have.
        texts.values.push_back("  Some imported text \xE2\x80\x8B number " + std::to_string(i) + " ");
    }
    columns.push_back(std::move(numbers));
    columns.push_back(std::move(dates));
    columns.push_back(std::move(emails));
    columns.push_back(std::move(booleans));
    columns.push_back(std::move(texts));
    return columns;
}

// Built on the first call and shared by the benchmarks and main.
const std::vector<Column>& columns() {
    static const std::vector<Column> c = make_columns();
    return c;
}

// Counts a value only when the coercion succeeded and also produced a cell, so a refused text and
// an empty result both add nothing. Returning the count gives callers something to keep alive.
std::size_t coerce_all() {
    std::size_t stored = 0;
    for (const auto& column : columns()) {
        for (const auto& value : column.values) {
            auto cell = coerce_input_to_cell(value, column.type);
            stored += cell.has_value() && cell->has_value();
        }
    }
    return stored;
}

void BM_CoerceImportedValues(benchmark::State& state) {
    // Sums over all iterations, because SetItemsProcessed expects the total and not the number per
    // pass.
    std::size_t values = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(coerce_all());
        for (const auto& column : columns()) values += column.values.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(values));
}
BENCHMARK(BM_CoerceImportedValues);

void BM_InferColumnTypes(benchmark::State& state) {
    for (auto _ : state) {
        // One iteration infers the type of all five columns, so the reported time is for the whole
        // set.
        for (const auto& column : columns()) {
            benchmark::DoNotOptimize(infer_field_type(column.values, std::nullopt, std::nullopt));
        }
    }
}
BENCHMARK(BM_InferColumnTypes);

void BM_CheckJsonCell64KiB(benchmark::State& state) {
    // Objects of 51 bytes, each with its comma, are added until 65,000 bytes are reached. The last
    // comma then becomes the closing bracket, which leaves a valid array of 65,026 bytes, just
    // under 64 KiB.
    std::string text = "[";
    while (text.size() < 65'000) text += "{\"name\":\"Ada Lovelace\",\"n\":12.50,\"tags\":[\"a\",\"b\"]},";
    text.back() = ']';
    for (auto _ : state) benchmark::DoNotOptimize(check_json_cell_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CheckJsonCell64KiB);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The key figure: imported values coerced per second over the mixed column set.
    const auto start = std::chrono::steady_clock::now();
    std::size_t values = 0;
    // Five rounds over 10,000 values, so the figure rests on 50,000 coercions.
    for (int round = 0; round < 5; ++round) {
        benchmark::DoNotOptimize(coerce_all());
        for (const auto& column : columns()) values += column.values.size();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("coerced values per second: %.0f\n", static_cast<double>(values) / seconds);
    return 0;
}
