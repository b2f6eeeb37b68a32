#pragma once

// Diagnostic lines from the lower libraries (why a database was refused, which SQLite code a
// store failure carried) for the application's log. The application installs the sink at
// start-up; without one the lines are dropped.

#include <string_view>

namespace zevadev::platform {

using DiagnosticSink = void (*)(std::string_view line);

// Installs the sink (nullptr removes it). Thread-safe.
void set_diagnostic_sink(DiagnosticSink sink);

// Hands one line (no line feed) to the sink, if any. Callable from any thread.
void diagnostic_log(std::string_view line);

}  // namespace zevadev::platform
