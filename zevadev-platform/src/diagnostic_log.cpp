/*
 * Forwards each diagnostic line to one process-wide sink, held in an atomic, and drops it while
 * none is set.
 */
#include "zevadev/platform/diagnostic_log.hpp"

#include <atomic>

namespace zevadev::platform {
namespace {

std::atomic<DiagnosticSink> g_sink{nullptr};

}  // namespace

void set_diagnostic_sink(DiagnosticSink sink) { g_sink.store(sink); }

void diagnostic_log(std::string_view line) {
    if (DiagnosticSink sink = g_sink.load()) sink(line);
}

}  // namespace zevadev::platform
