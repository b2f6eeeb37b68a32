#pragma once

// How the engine is asked for a run of one enrichment column and how it answers: the request, the
// result, the events it broadcasts to the run views and tools, and the engine's process-wide
// state that every run operation receives.

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/preview_token.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_rate_limits.hpp"
#include "zevadev/desktop_runtime/enrichment/run_preparation.hpp"
#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/run_mode.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/integration/attempts.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime::enrichment {

// What a run covers, for its title only.
struct NewRecordScope {
    std::vector<std::string> new_record_ids;
    friend bool operator==(const NewRecordScope&, const NewRecordScope&) = default;
};
struct ModeScope {
    model::EnrichmentRunMode mode;
    bool force = false;
    friend bool operator==(const ModeScope&, const ModeScope&) = default;
};
using RunScope = std::variant<NewRecordScope, ModeScope>;

// Owned by the caller; the engine only reads it.
struct EnrichmentRunRequest {
    std::string table_id;
    std::string field_id;
    std::optional<model::EnrichmentRunOptions> options;  // none: the column's default rows
    std::optional<std::string> credential_id;            // none: the column's own choice
    std::string intent_id;                               // the run id everywhere
    std::string preview_token;
    std::string provider_id;  // as the caller saw it: run title and failure log line
    std::string method_id;
    std::vector<std::string> queued_record_ids;  // rows waiting on upstream runs
    RunScope scope = ModeScope{};
    std::uint64_t approved_total = 0;
    std::optional<std::set<std::string>> excluded_steps;  // waterfall steps left out
    std::uint64_t row_budget = 0;  // most rows handed to the workers over all batches
    std::uint64_t max_workers = std::numeric_limits<std::uint64_t>::max();  // max: no bound
};

struct EnrichmentRunResult {
    std::string run_id;
    std::optional<std::string> summary_commit_id;
    std::uint64_t calls = 0;  // saturating
    std::uint64_t rows_with_result = 0;
    std::uint32_t cells_updated = 0;
    std::uint32_t needs_review = 0;  // rows left for review: stale answers and lost ones
    ActiveRunStatus outcome = ActiveRunStatus::Succeeded;  // stopped, succeeded or failed
    friend bool operator==(const EnrichmentRunResult&, const EnrichmentRunResult&) = default;
};

// Adds a later waterfall step's counts to `total`, saturating; the outcome is left to the caller.
void add_step_counts(EnrichmentRunResult& total, const EnrichmentRunResult& step) noexcept;

namespace run_event {
// Rows of a run start.
struct Started {
    std::string run_id;
    std::string workspace_id;
    std::string table_id;
    std::string field_id;
    std::vector<std::string> record_ids;
    friend bool operator==(const Started&, const Started&) = default;
};
// The last thing a run does; `changed` when it succeeded with at least one cell updated.
struct Finished {
    std::string run_id;
    std::string table_id;
    bool changed = false;
    friend bool operator==(const Finished&, const Finished&) = default;
};
// One settled row; no cell when the row's cell stays as it was.
struct RowSettled {
    std::string workspace_id;
    std::string table_id;
    std::string field_id;
    std::string run_id;
    std::string record_id;
    std::optional<model::CellValue> cell;
    friend bool operator==(const RowSettled&, const RowSettled&) = default;
};
}  // namespace run_event

using RunEvent = std::variant<run_event::Started, run_event::Finished, run_event::RowSettled>;

// The sending side of a run view's or tool's channel: false once its receiver is gone.
using RunListener = std::function<bool(const RunEvent&)>;

// The caps on paid calls of every run, in one place. The call pacing is what slows runs down; the
// caps only stop a runaway, so the window allows far more calls than the slowest pacing lets
// through (60,000 / 200 ms = 300 a minute per key) and more than any published provider limit.
struct EngineSpendLimits {
    static constexpr std::optional<std::uint32_t> daily_limit{};  // no daily cap in this version
    static constexpr std::int64_t window_ms = 60'000;
    static constexpr std::uint32_t window_limit = 6'000;  // one call per 10 ms per key
};
static_assert(EngineSpendLimits::window_limit * 10 >= EngineSpendLimits::window_ms,
              "the spend window must never bind before the call pacing");

// How the engine's runs reach providers and check approvals. Every member has a default, so an
// engine built without them runs against the process's catalog, vault and network.
struct RunConnectors {
    // The catalog runs read methods and integrations from; none: the process's catalog.
    const connector_kit::ProviderCatalog* catalog = nullptr;
    // The integration that builds a column's requests; none: the catalog's registered one, or
    // the column's custom HTTP method.
    std::function<std::shared_ptr<const connector_kit::Integration>(const model::EnrichmentConfig&)>
        integration;
    // The sender of one run's calls; none: a provider runtime of the run's own (for a custom
    // HTTP column on the method's timeout).
    std::function<std::expected<std::shared_ptr<ProviderSender>, model::StorageError>(
        const model::EnrichmentConfig&)>
        sender;
    // The secret of the vault key; none: the workspace's credential vault.
    std::function<std::expected<platform::SecretBytes, model::StorageError>(
        const storage::StoreHandle&, std::string_view provider_key,
        const std::optional<std::string>& credential_id)>
        load_secret;
    // Preview tokens are signed and verified with this key; none: the process's key.
    const connector_kit::PreviewSigningKey* preview_key = nullptr;
    // The pacing a method's calls get; none: what the catalog publishes (catalog_pacing).
    std::function<ProviderPacing(std::string_view provider_id, std::string_view method_id)> pacing;
    // Receives the engine's log lines; none: the program log.
    std::function<void(const std::string&)> log;
};

// The engine's state shared by every run of the process.
struct EnrichmentEngine {
    std::shared_ptr<ActiveRunRegistry> registry = std::make_shared<ActiveRunRegistry>();
    std::mutex listeners_mutex;
    std::vector<RunListener> listeners;
    std::shared_ptr<ProviderRateLimits> rate_limits = std::make_shared<ProviderRateLimits>();
    std::shared_ptr<storage::SpendLimiter> spend_limiter = std::make_shared<storage::SpendLimiter>(
        EngineSpendLimits::daily_limit, EngineSpendLimits::window_ms,
        EngineSpendLimits::window_limit);
    RunConnectors connectors;
};

// Adds a listener at the end of the list.
void add_run_listener(EnrichmentEngine& engine, RunListener listener);

// A new intent ("intent_" and 32 hex digits) entered as a queued run labelled "Queued"; the
// registry's refusal ("run already active", "active runs") is returned and the id dropped.
std::expected<std::string, model::StorageError> register_run_intent(EnrichmentEngine& engine,
                                                                    std::string_view table_id,
                                                                    std::string_view field_id);

// A copy of the run's entry, or none.
std::optional<ActiveRun> find_active_run(const ActiveRunRegistry& registry,
                                         std::string_view run_id);

// Hands a copy of the event to every listener in order; listeners whose receiver is gone are
// dropped, the others keep their order.
void broadcast_run_event(EnrichmentEngine& engine, const RunEvent& event);

// The error field of the engine's log lines: the label of EmptyId, EmptyValue and InvalidValue,
// a transport failure's own code, otherwise a fixed code per kind ("other" for the rest).
std::string storage_error_code(const model::StorageError& error);

// Delivers each event to `engine`'s listeners as it is given, then to `also` when set (the
// caller's own channel of one run).
class RunProgressSink {
public:
    explicit RunProgressSink(EnrichmentEngine& engine,
                             std::function<void(const RunEvent&)> also = {})
        : engine_(&engine), also_(std::move(also)) {}
    void send(const RunEvent& event) const {
        broadcast_run_event(*engine_, event);
        if (also_) also_(event);
    }

private:
    EnrichmentEngine* engine_;
    std::function<void(const RunEvent&)> also_;
};

}  // namespace zevadev::desktop_runtime::enrichment
