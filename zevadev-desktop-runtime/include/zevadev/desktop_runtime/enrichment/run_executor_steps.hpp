#pragma once

// The executor's own decisions about one run, kept apart from its store and worker steps: the
// intent id rule, the run's title, the upstream guard before the first row, the run's outcome and
// its log lines.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/enrichment/run_request.hpp"
#include "zevadev/desktop_runtime/enrichment/upstream_waits.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime::enrichment {

// InvalidValue "intent" unless 1 to 128 ASCII letters, digits or "_".
std::expected<void, model::StorageError> check_intent_id(std::string_view intent_id);

// "{} new rows", "first {}", "range {}-{}", "force all", "all" or "one row".
std::string run_scope_text(const RunScope& scope);
// The method's catalog label (the method id when the catalog has none), " · " and the scope.
std::string run_title(std::string_view provider_id, std::string_view method_id,
                      const RunScope& scope);

// InvalidValue "upstream run active" when an upstream run past its queue (running, stopping or
// cancellation pending) has published no pending rows yet, or still holds one of `record_ids`.
std::expected<void, model::StorageError> check_upstream_guard(
    ActiveRunRegistry& registry, std::string_view run_id, std::string_view table_id,
    const UpstreamSet& upstream, std::span<const std::string> record_ids);

// Failed when the run job ended failed or needs review; else stopped when stopped; else failed
// when rows were left for review; else succeeded.
ActiveRunStatus run_outcome(bool job_failed_or_needs_review, bool stopped,
                            std::uint64_t needs_review) noexcept;

std::string run_started_log_line(std::string_view run_id, std::string_view provider_id,
                                 std::string_view method_id, std::uint64_t rows,
                                 std::uint64_t skipped);
std::string run_failed_log_line(std::string_view run_id, std::string_view provider_id,
                                std::string_view method_id, const model::StorageError& error);

}  // namespace zevadev::desktop_runtime::enrichment
