#pragma once

// The run-condition checks over the open store: the table's waterfalls as the store recognises
// them, the first rows in the order a run takes them, and the condition evaluated per row the way
// a run's plan evaluates it (met runs, not met is skipped, undecided fails). Only the condition
// decides here: a check tells which rows the condition lets through, before the column's inputs
// are complete.

#include <memory>

#include "zevadev/desktop_runtime/command/run_condition_checks.hpp"

namespace zevadev::desktop_runtime {

std::unique_ptr<RunConditionServices> make_store_run_condition_services();

}  // namespace zevadev::desktop_runtime
