#pragma once

// The filter forms of a dashboard page's filter control and section blocks. A control's form is
// its block on the page: the value chosen there narrows the blocks the control is bound to, at
// once and while viewing, and lives in the dashboard's control filters (and in the draft while
// editing, so that a save stores it). A section's form shows only in edit mode and writes the
// section's stored filter into the draft. Each form's fields come from one background read of
// its table; a read that finds its form replaced ends without effect.

#include <map>
#include <optional>
#include <string>

#include "shell/surfaces/interfaces/filter_form.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

class Dashboard;

// One block's form and the subscription that brings its changes to the dashboard.
struct BlockFilterForm {
    ui::Entity<FilterForm> form;
    std::string table_id;  // whose fields it offers; empty when it has none to offer
    ui::Subscription subscription;
};
using BlockFilterForms = std::map<std::string, BlockFilterForm>;

// The page filter's form ("page-filter", in date-range mode) over the page's table.
struct PageFilterForm {
    ui::Entity<FilterForm> form;
    std::string table_id;  // whose fields were asked for
    ui::Subscription subscription;
};

// Makes the forms anew for the current page: a form per filter control
// ("interface-control-filter") and per section ("interface-section-filter"), seeded with the
// control's chosen value (else its stored filter) or the section's filter.
void apply_dashboard_filter(Dashboard& d, const ui::WeakEntity<Dashboard>& self);

// The page filter's form for the current page: made once, its fields read again when the page's
// table changes, its conditions those of the page filter in force. A change made in it becomes
// the page filter (the page's charts and record lists follow).
void load_page_filter_form(Dashboard& d, const ui::WeakEntity<Dashboard>& self);
// Its trigger for the toolbar, after taking in a page filter changed elsewhere (the date range
// control) while its panel is closed; none on a record-explorer page.
std::optional<ui::Element> render_page_filter_form(Dashboard& d);

// A control's form applied or cleared: the value in force for the control, also in the draft
// while editing; the page's charts are computed again and its record lists refiltered.
void on_control_filter_changed(Dashboard& d, const std::string& block_id,
                               const query::FilterGroup& group,
                               const ui::WeakEntity<Dashboard>& self);
// A section's form applied or cleared, only while editing: the section's filter in the draft
// (none when the group holds no condition), then as for a control.
void on_section_filter_changed(Dashboard& d, const std::string& block_id,
                               const query::FilterGroup& group,
                               const ui::WeakEntity<Dashboard>& self);

// A filter control block's card: its title and its form's trigger; none for other blocks.
std::optional<ui::Element> render_filter_control_block(Dashboard& d,
                                                       const query::InterfaceBlock& block,
                                                       const ui::Theme& theme);
// A section's form trigger, in edit mode only.
std::optional<ui::Element> render_section_filter_form(Dashboard& d, const std::string& block_id);

}  // namespace zevadev::app
