#pragma once

// What Escape does on a dashboard (outside its inputs): leave edit mode when no save runs, else
// close the records view shown over the page, else let the action go on to handlers further out.

#include <cstdint>

namespace zevadev::app {

struct DashboardEdit;

enum class CancelOutcome : std::uint8_t { LeftEditMode, ClosedRecordsView, NotConsumed };

// The view drops its records explorer on ClosedRecordsView and propagates on NotConsumed.
CancelOutcome cancel_dashboard_action(DashboardEdit& d);

}  // namespace zevadev::app
