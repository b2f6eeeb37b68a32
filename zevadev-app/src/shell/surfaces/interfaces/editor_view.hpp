#pragma once

// The block editor panel beside the dashboard grid: the header (the block title, the close
// button, the kind tabs), the body of the draft's kind and the footer button that adds or
// updates the block. Everything shown comes from the dashboard's `BlockEditor`; each pick writes
// into it through the dashboard's weak handle and redraws, so a pick after the editor closed
// does nothing.
//
// Element ids: "block-editor" (the panel), "block-editor-form" (the body), "editor-title",
// "block-editor-close", "editor-kind" with "editor-kind-chart|table|text|filter",
// "editor-field-error", the chart's searchable picks "editor-table", "editor-operation",
// "editor-field", "editor-group", "editor-group-part", "editor-bucket", "editor-series",
// "editor-order", "editor-chart" (popovers "<trigger>-menu" holding "interface-field-options",
// rows "interface-field-option:<n>"), "editor-formula", the path inputs "editor-metric-path" and
// "editor-group-path"; the colour menu's items "editor-color-<style>" with their swatches
// "editor-color-<style>-swatch-<i>";
// the table and filter selects "editor-table", "editor-table-view", "editor-table-fields",
// "editor-table-page-size", "editor-filter-target" (menus "dropdown-menu:<trigger>", rows as
// named in editor_view.cpp), "editor-text", "block-sort", "editor-page-filter-heading",
// "editor-use-page-filter", "block-editor-add".

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

class Dashboard;

ui::Element render_block_editor(Dashboard& d, const ui::Theme& theme,
                                const ui::WeakEntity<Dashboard>& self);

}  // namespace zevadev::app
