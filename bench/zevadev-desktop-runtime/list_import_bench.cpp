// A local list import of 10,000 and 100,000 rows in pages of 500 from an instant in-process provider whose
// method declares 6,000 requests a minute (10 ms pacing), into an encrypted workspace store under
// /dev/shm. Reports rows per second and the longest stretch from one answer to the next send:
// the page's write inside the settling transaction (which holds the writer), the 10 ms pacing and
// the next request's building, so an upper bound of the page's writer hold plus 10 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "../../zevadev-desktop-runtime/tests/enrichment/fake_integration.hpp"
#include "instant_provider.hpp"
#include "zevadev/desktop_runtime/enrichment/list_import.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace {

namespace dr = zevadev::desktop_runtime;
namespace en = zevadev::desktop_runtime::enrichment;
namespace kit = zevadev::connector_kit;
namespace storage = zevadev::storage;
namespace json = zevadev::platform::json;

// The row counts registered below are multiples of this, so the last page is used whole: 100,000
// rows take 200 pages, within the job's limit of 1,000.
constexpr std::uint32_t kPageRows = 500;

// Answers every page at once with 500 rows and the next cursor; times each answer's settling.
class PageSender final : public dr::ProviderSender {
public:
    dr::SendResult send(const kit::ProviderHttpRequest& request, const kit::CancellationToken&) override {
        const auto now = std::chrono::steady_clock::now();
        // The first send has no earlier answer to measure from; without the check the default
        // `sent_at_` would count as one and give a huge false maximum. The last page's settling is
        // not covered, since no send follows it: 2,000 rows make four pages and three measured
        // gaps.
        if (pages_ > 0) longest_ = std::max(longest_, now - sent_at_);  // settling of the last page
        const json::Value* cursor = request.body ? request.body->find("cursor") : nullptr;
        // Cursors are the letter c and a page number, so "c7" gives 7. A request without a body or
        // a cursor is the first page.
        const std::uint64_t page = cursor != nullptr ? std::stoull(cursor->as_string().substr(1)) : 1;
        json::Value items = json::Value::array();
        for (std::uint32_t i = 0; i < kPageRows; ++i) {
            json::Value row = json::Value::object();
            row.append("name", json::Value::string("Person " + std::to_string(page) + "-" + std::to_string(i)));
            row.append("title", json::Value::string("CTO"));
            items.push_back(std::move(row));
        }
        json::Value body = json::Value::object();
        body.append("items", std::move(items));
        // There is a next cursor on each page, so this provider never signals an end; it is the
        // job's `max_rows` that bounds the import.
        body.append("next", json::Value::string("c" + std::to_string(page + 1)));
        ++pages_;
        // Taken after the page is built, so the sender's own work on 500 rows stays out of the
        // measured gap.
        sent_at_ = std::chrono::steady_clock::now();
        return dr::SentAnswer{200, std::move(body), {}};
    }
    std::uint64_t pages_ = 0;
    std::chrono::steady_clock::time_point sent_at_;
    std::chrono::steady_clock::duration longest_{};
};

// Adds a paged list method to the first provider of the shared fake pack. Its id, result path and
// cursor paging have to agree with the job's `operation` and with the "items" and "next" members
// that PageSender writes.
kit::ProviderPack pack() {
    kit::ProviderPack p = dr::testing::fake_pack();
    kit::CatalogMethod people;
    people.id = "people";
    people.label = "People search";
    people.auth = kit::ProviderAuth{kit::ProviderAuth::Header{"X-Key", ""}};
    people.kind = kit::MethodKind::list_import;
    people.result_path = "/items";
    people.pagination = kit::PaginationKind::cursor;
    p.providers[0].methods.push_back(people);
    return p;
}

void BM_ListImport(benchmark::State& state) {
    const auto total_rows = static_cast<std::uint32_t>(state.range(0));
    kit::ProviderCatalog catalog;
    (void)catalog.install_built_in_pack(pack());
    zevadev::desktop_runtime::bench::TmpfsWorkspace workspace;
    if (!workspace.store) {
        state.SkipWithError("store did not open");
        return;
    }
    auto store = workspace.store;
    zevadev::model::AttributionScope who(zevadev::model::Attribution::make(
        std::string_view("user_bench"), zevadev::model::AttributionSource::desktop()));
    dr::testing::FakeIntegration integration;
    // The answer passes through unchanged, so no mapping cost enters the figures. The next-page
    // callback reads "next" without a null check, relying on PageSender to write it in each
    // answer.
    integration.map = [](std::uint16_t, const json::Value& answer) -> kit::Result<json::Value> { return answer; };
    integration.next_page = [](kit::PaginationKind, const kit::ListPageToken&, const json::Value& answer)
        -> kit::Result<std::optional<kit::ListPageToken>> {
        return std::optional<kit::ListPageToken>{kit::CursorToken{answer.find("next")->as_string()}};
    };
    storage::SpendLimiter limiter(std::nullopt, 60'000, 1u << 30);
    int run = 0;
    double rows_per_second = 0;
    double longest_page_ms = 0;
    for (auto _ : state) {
        const std::string table_id = storage::create_table(store->writer, "Leads " + std::to_string(run)).value();
        const std::string origin =
            storage::ensure_list_import_origin_field(store->writer, store->writer.workspace_id(), table_id, "Source")
                .value()
                .id;
        storage::LocalListImportJob job;
        // The remainder keeps the suffix at a single digit, so the id has sixteen digits whatever
        // the run number. The increment comes after this run's table name was built, so both use
        // the same number.
        job.job.job_id = "lij_" + std::string(15, '0') + std::to_string(run++ % 10);
        job.job.request_fingerprint = "fp_" + std::string(64, 'a');
        job.job.table_id = table_id;
        job.job.max_rows = total_rows;
        job.job.max_pages = 1'000;
        job.provider_id = "fakeprov";
        job.operation = "people";
        job.input = *json::parse(R"({"title":"cto"})");
        job.origin_field_id = origin;
        job.created_at_utc_ms = 1;
        (void)storage::save_local_list_import_job(store->writer, job);

        // A new sender for each iteration, so the page count and the longest gap start from zero.
        PageSender sender;
        zevadev::desktop_runtime::enrichment::ActiveRunRegistry registry;
        en::ListImportContext engine(catalog, sender, limiter, registry, std::make_shared<en::ProviderRateLimits>());
        engine.integrations.emplace("fakeprov", &integration);
        // 60,000 ms divided by 6,000 requests is the 10 ms pacing. At 500 rows a page this holds
        // the result to about 50,000 rows per second, however fast the store writes.
        engine.rate_limit = [](std::string_view, std::string_view) { return std::optional<std::uint32_t>(6'000); };
        engine.load_secret = [](const storage::StoreHandle&, std::string_view, const std::optional<std::string>&)
            -> std::expected<std::string, zevadev::model::StorageError> { return std::string("k"); };
        engine.log = [](std::string) {};
        // The table, the saved job and the engine are ready by now, so only the import itself is
        // timed.
        const auto start = std::chrono::steady_clock::now();
        auto outcome = en::start_local_list_import(engine, *store, job.job.job_id, {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A short import counts as a failure too, so a rate is reported only when all requested
        // rows were added. The error is read only when there is no outcome.
        if (!outcome || outcome->rows_added != total_rows) {
            state.SkipWithError(outcome ? "rows missing" : outcome.error().debug().c_str());
            break;
        }
        rows_per_second = outcome->rows_added / seconds;
        longest_page_ms = std::chrono::duration<double, std::milli>(sender.longest_).count();
    }
    state.counters["rows_per_s"] = rows_per_second;
    state.counters["longest_answer_to_send_ms"] = longest_page_ms;
}

// With one iteration for each size, the counters, which are overwritten on each pass, describe
// exactly that one import.
BENCHMARK(BM_ListImport)->Arg(2'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
