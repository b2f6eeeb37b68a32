// Field type JSON: reading and writing the field_type_json texts a store loads with every
// table, over a mix of all twelve variants (an enrichment column with a custom HTTP method
// among them).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zevadev/model/field_type_json.hpp"

namespace {

using namespace zevadev::model;

// One text for each variant. A variant without options is a bare JSON string, and one with options
// is an object whose single key names the variant.
std::vector<std::string> sample_texts() {
    // The raw literals are joined with nothing between them, so each piece has to carry its own
    // comma at the end. The nested objects make this by far the longest sample.
    const std::string enrichment =
        R"({"Enrichment":{"provider_id":"acme","method_id":"find_email","input_map":{"company":{"template":"{name} at {company/domain!}"},)"
        R"("domain":"fld_domain","extra":{"value":{"limit":10,"score":1.50}}},"output_path":"/email",)"
        R"("scope":{"kind":"first_n","n":100,"cap":1000},"credential_id":"cred_1","credential_source":"byok",)"
        R"("custom_http":{"methodId":"m1","label":"Lookup","httpMethod":"POST","endpoint":"https://api.example.com/v1/find",)"
        R"("bindings":[{"location":"body","key":"domain","source":{"kind":"column","field_id":"fld_domain"},"required":true},)"
        R"({"location":"header","key":"X-Mode","source":{"kind":"literal","value":"fast"},"required":false}],)"
        R"("timeoutMs":30000,"maxRetries":2,"rateLimit":{"maxRequests":10,"perMs":1000}},)"
        R"("run_condition":{"expression":"{Score} > 5","field_map":{"Score":1}},"max_credits_per_row":2.5,)"
        R"("web_research":{"prompt":"Who runs {company}?","page":{"mode":"discover"}}}})";
    return {
        R"("Text")",
        R"({"Number":{"currency":"EUR","decimals":2,"thousands":true}})",
        R"("Boolean")",
        R"({"Date":{"format":"iso","include_time":true,"time_zone":"Europe/Paris"}})",
        R"("Json")",
        R"({"Formula":{"expression":"{fld_a} * 2","language_version":1,"referenced_field_ids":["fld_a"],"result_type":"number","format":{"number":{"decimals":1}}}})",
        enrichment,
        R"({"Url":{"strip_query":true,"strip_www":true}})",
        R"("Email")",
        R"("Phone")",
        R"({"SingleSelect":{"choices":[{"color":"red","id":"c1","name":"Hot"},{"color":"blue","id":"c2","name":"Cold"},{"color":"gray","id":"c3","name":"Unknown"}]}})",
        R"({"MultiSelect":{"choices":[{"color":"teal","id":"t1","name":"Alpha"},{"color":"pink","id":"t2","name":"Beta"}]}})",
    };
}

// Measures the full way from text to type and back to text. One iteration covers all twelve
// samples, so the time shown is for the mix and not for one type.
void BM_ReadAndWrite(benchmark::State& state) {
    const auto texts = sample_texts();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& text : texts) {
            // The result is used directly below, so every sample must be readable. A new sample
            // has to meet that too.
            auto type = FieldType::deserialize(text);
            // A fresh string for each text, so its allocation is part of the measured cost, as it
            // is in the loop in main.
            std::string out;
            type->serialize(out);
            benchmark::DoNotOptimize(out);
            // Counts the bytes read and not those written.
            bytes += text.size();
        }
    }
    // Items are single field types: 100 iterations over twelve texts count as 1,200.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadAndWrite);

// Sends each type through write_field_type_value and hands the result straight to
// read_field_type_value, so the figure can be set against the one that goes through text.
void BM_ValueTreeCopy(benchmark::State& state) {
    const auto texts = sample_texts();
    std::vector<FieldType> types;
    // Parsed before the loop, so reading the sample texts is not timed.
    for (const std::string& text : texts) types.push_back(*FieldType::deserialize(text));
    for (auto _ : state) {
        for (const FieldType& type : types) {
            auto back = read_field_type_value(write_field_type_value(type));
            benchmark::DoNotOptimize(back);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * types.size()));
}
BENCHMARK(BM_ValueTreeCopy);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Key figure: field types read and written back per second over the mix.
    const auto texts = sample_texts();
    const auto start = std::chrono::steady_clock::now();
    std::size_t done = 0;
    // The clock is checked once per pass over the mix, so the loop runs for at least 500 ms and
    // always finishes a pass. The count is therefore a multiple of twelve, and no variant weighs
    // more than another.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
        for (const std::string& text : texts) {
            std::string out;
            // The temporary result lives until the end of the statement, long enough for serialize
            // to write into out.
            FieldType::deserialize(text)->serialize(out);
            benchmark::DoNotOptimize(out);
            ++done;
        }
    }
    // Takes the time that really passed, as the last pass runs beyond the 500 ms.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("field types read and written per second: %.0f\n", static_cast<double>(done) / seconds);
    return 0;
}
