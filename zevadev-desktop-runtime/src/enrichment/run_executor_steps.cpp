/*
 * Turns a run's scope and ids into text and answers yes-or-no questions around a run: whether an
 * id is well formed, whether an upstream run stands in its way, and which status it ends with. The
 * title joins the method's name to a phrase for the scope, while the log lines share one prefix.
 * The functions keep no state of their own; the upstream check reads the shared registry under
 * that registry's mutex.
 */
#include "zevadev/desktop_runtime/enrichment/run_executor_steps.hpp"

#include <algorithm>
#include <mutex>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/model/ids.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

// Inherits the call operators of the lambdas given to it, so std::visit picks one by the
// alternative's type. A variant alternative that no lambda accepts is a compile error.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

std::string line_head(std::string_view run_id, std::string_view provider_id,
                      std::string_view method_id) {
    std::string line = "[zevadev-enrichment] run=";
    line.append(run_id).append(" provider=").append(provider_id).append(" method=");
    line.append(method_id);
    return line;
}

}  // namespace

std::expected<void, model::StorageError> check_intent_id(std::string_view intent_id) {
    if (!model::is_valid_identifier(intent_id))
        return std::unexpected(model::StorageError::invalid_value("intent"));
    return {};
}

// Three new record ids give "3 new rows", and a range from 5 to 9 gives "range 5-9".
std::string run_scope_text(const RunScope& scope) {
    return std::visit(
        Overload{
            [](const NewRecordScope& s) {
                return std::to_string(s.new_record_ids.size()) + " new rows";
            },
            [](const ModeScope& s) {
                return std::visit(
                    Overload{
                        [](const model::run_mode::First& m) {
                            return "first " + std::to_string(m.count);
                        },
                        [](const model::run_mode::Range& m) {
                            return "range " + std::to_string(m.start) + "-" + std::to_string(m.end);
                        },
                        [&](const model::run_mode::All&) {
                            // The force flag shows up in the text for this mode alone; the other
                            // modes read the same with or without it.
                            return std::string(s.force ? "force all" : "all");
                        },
                        [](const model::run_mode::Record&) { return std::string("one row"); },
                    },
                    s.mode.mode);
            },
        },
        scope);
}

// The catalog label is used when there is one. A method that the catalog lacks, or whose label is
// empty, appears under its id instead.
std::string run_title(std::string_view provider_id, std::string_view method_id,
                      const RunScope& scope) {
    const auto* method = connector_kit::catalog_find_method(provider_id, method_id);
    std::string title = method && !method->label.empty() ? method->label : std::string(method_id);
    title += " \u00b7 ";
    title += run_scope_text(scope);
    return title;
}

// The lock is held for the whole scan because the runs are read in place through pointers.
std::expected<void, model::StorageError> check_upstream_guard(
    ActiveRunRegistry& registry, std::string_view run_id, std::string_view table_id,
    const UpstreamSet& upstream, std::span<const std::string> record_ids) {
    std::lock_guard lock(registry.mutex());
    for (const auto* run :
         collect_upstream_runs(registry.runs_locked(), run_id, table_id, upstream)) {
        // A queued upstream run does not block, whatever rows it may later take.
        if (run->status == ActiveRunStatus::Queued) continue;
        // A missing pending set means the rows are unknown, so the run counts as touching every
        // row. An empty set conflicts with nothing, and a set holding r1 and r2 blocks a request
        // for r2 but not one for r3.
        const bool conflict =
            !run->pending_records || std::ranges::any_of(record_ids, [&](const std::string& id) {
                return run->pending_records->contains(id);
            });
        if (conflict)
            return std::unexpected(model::StorageError::invalid_value("upstream run active"));
    }
    return {};
}

// The order of the tests sets the precedence. With two rows needing review, a stopped run ends as
// Stopped, but the same run without a stop ends as Failed.
ActiveRunStatus run_outcome(bool job_failed_or_needs_review, bool stopped,
                            std::uint64_t needs_review) noexcept {
    if (job_failed_or_needs_review) return ActiveRunStatus::Failed;
    if (stopped) return ActiveRunStatus::Stopped;
    if (needs_review != 0) return ActiveRunStatus::Failed;
    return ActiveRunStatus::Succeeded;
}

std::string run_started_log_line(std::string_view run_id, std::string_view provider_id,
                                 std::string_view method_id, std::uint64_t rows,
                                 std::uint64_t skipped) {
    return line_head(run_id, provider_id, method_id) + " started rows=" + std::to_string(rows) +
           " skipped=" + std::to_string(skipped);
}

std::string run_failed_log_line(std::string_view run_id, std::string_view provider_id,
                                std::string_view method_id, const model::StorageError& error) {
    return line_head(run_id, provider_id, method_id) + " failed error=" + storage_error_code(error);
}

}  // namespace zevadev::desktop_runtime::enrichment
