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

#include "zevadev/desktop_runtime/enrichment/provider_rate_limits.hpp"
#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/run_mode.hpp"
#include "zevadev/model/storage_error.hpp"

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
    std::uint32_t needs_review = 0;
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

// The engine's state shared by every run of the process.
struct EnrichmentEngine {
    std::shared_ptr<ActiveRunRegistry> registry = std::make_shared<ActiveRunRegistry>();
    std::mutex listeners_mutex;
    std::vector<RunListener> listeners;
    std::shared_ptr<ProviderRateLimits> rate_limits = std::make_shared<ProviderRateLimits>();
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

// Delivers each event to `engine`'s listeners as it is given.
class RunProgressSink {
public:
    explicit RunProgressSink(EnrichmentEngine& engine) : engine_(&engine) {}
    void send(const RunEvent& event) const { broadcast_run_event(*engine_, event); }

private:
    EnrichmentEngine* engine_;
};

}  // namespace zevadev::desktop_runtime::enrichment
