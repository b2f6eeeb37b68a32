/*
 * Handles one Escape step per call: edit mode comes before the records view, and a running save
 * leaves edit mode alone.
 */
#include "shell/surfaces/interfaces/dashboard_keys.hpp"

#include "shell/surfaces/interfaces/dashboard_edit.hpp"

namespace zevadev::app {

CancelOutcome cancel_dashboard_action(DashboardEdit& d) {
    if (d.editing && !d.saving) {
        leave_edit_mode(d);
        return CancelOutcome::LeftEditMode;
    }
    if (d.records_view_open) {
        d.records_view_open = false;
        return CancelOutcome::ClosedRecordsView;
    }
    return CancelOutcome::NotConsumed;
}

}  // namespace zevadev::app
