#pragma once

// A dashboard chart block: the chart model built from a computed aggregate (series, points, the
// axis side of each series, date gaps filled), the labels and colours its charts use, and the
// block's body for one frame. Pure: everything shown comes from the arguments and the theme.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/aggregate_rank.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/ui/canvas.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

struct ChartSeries {
    std::string label;  // unique within the model
    query::ValueFormat format;
    std::uint64_t palette_index = 0;
    bool is_other = false;
    bool right_axis = false;
    friend bool operator==(const ChartSeries&, const ChartSeries&) = default;
};

struct ChartPoint {
    std::optional<std::uint8_t> slot;  // metrics mode only
    std::vector<std::optional<double>> values;  // entry i belongs to series i
    std::optional<std::string> label;
    bool is_other = false;
    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

struct ChartModel {
    std::vector<ChartSeries> series;
    std::vector<ChartPoint> points;
};

// Points and fillers together never exceed this after date gaps are filled.
inline constexpr std::size_t kMaxFilledPoints = 1000;

ChartModel build_chart_model(std::span<const query::AggregateRow> rows,
                             const query::BlockDisplay& display,
                             std::optional<query::TimeBucket> bucket);

// The state of one chart block as its view keeps it by block id.
struct ChartBlockState {
    struct Loading {};
    struct Ready {
        query::AggregateResult result;
    };
    struct Failed {
        std::string code;
        std::optional<std::string> message;  // the detail under the title
        std::string title = "Could not load this block";
    };
    std::variant<Loading, Ready, Failed> v;
};

// "Other" for the combined bucket, else the point's label, else its position in decimal.
std::string chart_group_label(const ChartPoint& point, std::size_t position);
// A tick's text: percent and duration as the block writes values, numbers and currencies
// shortened with K, M, B or T and one decimal at most.
std::string axis_tick_label(double value, const query::ValueFormat& format);

struct TickLabel {
    std::string text;
    double y = 0;
    double font_px = 10;
    ui::Rgba color;
    ui::CanvasAlign align = ui::CanvasAlign::Left;
    friend bool operator==(const TickLabel&, const TickLabel&) = default;
};
// K + 1 labels from lo at the plot bottom to hi at the plot top, in the format of the axis'
// first series; none for a scale of zero height.
std::vector<TickLabel> axis_tick_labels(bool right_axis, double lo, double hi, double bottom,
                                        double top, int ticks, ui::Rgba color,
                                        ui::CanvasAlign align,
                                        std::span<const ChartSeries> series);

// The colour of a chart key under the block's colour style in light or dark mode.
ui::Hsla chart_palette_color(std::uint64_t key, query::ColorStyle style, bool dark);

// A pie's rows: by first value descending, missing and null last, NaN never moving ahead, ties
// in query order.
std::vector<query::AggregateRow> pie_sorted_rows(std::span<const query::AggregateRow> rows);

// "Showing the top 10 groups. Other combines the rest." and its kin; none when nothing was cut.
std::optional<std::string> chart_truncation_note(const query::AggregateResult& result,
                                                 const query::AggregateSpec& spec);

struct PieSlice {
    std::string label;
    std::uint64_t position = 0;  // the point's index in the model
    double value = 0;
    double fraction = 0;
    bool is_other = false;
    friend bool operator==(const PieSlice&, const PieSlice&) = default;
};
// One pie's slices in drawing order, or the sentence shown instead of the pie.
struct PieSlices {
    std::vector<PieSlice> slices;
    std::optional<std::string> error;
};
PieSlices pie_slices(const ChartModel& model, std::size_t series);

// The painted axis chart's geometry for a box of `width` by `height` px.
struct AxisGeometry {
    double right_margin = 0;  // 52 with a right-axis series
    double bottom = 8;        // the plot bottom; the top is at 8
    double bucket_width = 1;
    int ticks = 1;
};
AxisGeometry axis_geometry(double width, double height, std::size_t points, bool right_axis);
struct AxisScale {
    double lo = 0;
    double hi = 1;
    double y(double v, double bottom) const { return bottom + (v - lo) / (hi - lo) * (8 - bottom); }
};
AxisScale axis_scale(std::span<const ChartSeries> series, std::span<const ChartPoint> points,
                     bool right_axis);

// The most series rows a bucket's hover text lists: a longer text could not be read on screen,
// and at the largest result (8,000 series) writing every row took 15.6 ms a frame.
inline constexpr std::size_t kMaxHoverRows = 24;

// The hover text of bucket `index`: the group's label, then per series "<label>: <value>" in
// the series' format ("No data" for a missing value), at most kMaxHoverRows of them and then
// "and <n> more"; none past the points.
std::optional<std::string> axis_hover_text(std::span<const ChartSeries> series,
                                           std::span<const ChartPoint> points, std::size_t index);

// Paints a bar, line or area chart of the model into the canvas.
void paint_axis_chart(ui::Canvas& canvas, query::ChartKind kind,
                      std::span<const ChartSeries> series, std::span<const ChartPoint> points,
                      std::span<const ui::Rgba> colors, const ui::Theme& theme);

// The block's whole body; `state` none draws as loading.
ui::Element render_chart_block(const std::string& block_id, const query::BlockDisplay& display,
                               const ChartBlockState* state,
                               const std::optional<query::AggregateSpec>& spec,
                               std::optional<ui::Element> filter_summary,
                               const ui::Theme& theme);

}  // namespace zevadev::app
