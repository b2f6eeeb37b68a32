// The fingerprint of a paid run's plan (100,000 rows, each with its record id and its input's
// own fingerprint) and one paid-call preview token minted and verified.

#include <benchmark/benchmark.h>

#include "zevadev/connector_kit/integration/preview_token.hpp"
#include "zevadev/model/fingerprint.hpp"

namespace {

namespace json = zevadev::platform::json;
namespace kit = zevadev::connector_kit;
namespace model = zevadev::model;

// Times two parts of a paid run: fingerprinting a large plan, and minting then verifying a preview
// token. The plan is assembled once, outside the timed loop, and holds each row's input as an
// already computed fingerprint string, so the loop measures the fingerprint of the finished JSON
// alone. The token benchmark does not use the plan: it signs fixed claims and hands each new token
// straight to the verifier with the same key.
json::Value plan_of(std::size_t rows) {
    json::Value list = json::Value::array();
    for (std::size_t i = 0; i < rows; ++i) {
        json::Value input = json::Value::object();
        input.append("domain", json::Value::string("company" + std::to_string(i) + ".example"));
        json::Value row = json::Value::object();
        // The offset keeps the ids at seven digits, so the rows' ids are equally long: row 42 gets
        // rec_1000042 and row 99,999 gets rec_1099999.
        row.append("record_id", json::Value::string("rec_" + std::to_string(1000000 + i)));
        row.append("input", json::Value::string(model::fingerprint_json(input, model::kEnrichmentInputTag)));
        list.push_back(std::move(row));
    }
    json::Value options = json::Value::object();
    options.append("provider_id", json::Value::string("leadmagic"));
    json::Value plan = json::Value::object();
    plan.append("rows", std::move(list));
    plan.append("estimated_new_credits", json::Value::from_u64(rows));
    plan.append("options", std::move(options));
    return plan;
}

void BM_PlanFingerprint(benchmark::State& state) {
    const json::Value plan = plan_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(model::fingerprint_json(plan, model::kEnrichmentPlanTag));
    }
}
BENCHMARK(BM_PlanFingerprint)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PreviewMintAndVerify(benchmark::State& state) {
    kit::PreviewClaims claims;
    claims.workspace_id = "ws_0123456789abcdef0123456789abcdef";
    claims.intent_id = "intent_0123456789abcdef";
    claims.fingerprint = std::string(67, 'f');
    claims.paid_call_preview_hash = std::string(67, 'p');
    claims.max_calls = 500;
    // Later than the 1'700'000'000'000 passed to the verifier below, so the claims are still in
    // date at that fixed time, whatever the machine's clock says.
    claims.expires_at = 1'800'000'000'000;
    claims.table_id = "tbl_0123456789";
    claims.field_id = "fld_0123456789";
    claims.max_rows = 500;
    claims.selection_mode = model::EnrichmentRunMode{model::EnrichmentRunMode::First{500}};
    claims.selection_cutoff_ms = 1'700'000'000'000;
    claims.force = false;
    // Fetched before the loop, so obtaining the key is not part of the measured time.
    const auto& key = kit::process_preview_signing_key();
    for (auto _ : state) {
        auto token = kit::mint_preview_token(key, claims);
        benchmark::DoNotOptimize(kit::verify_preview_token(key, *token, 1'700'000'000'000));
    }
}
BENCHMARK(BM_PreviewMintAndVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
