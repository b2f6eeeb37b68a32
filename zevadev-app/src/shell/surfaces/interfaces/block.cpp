/*
 * Turns a chart block's state into an element tree and paints its bar, line and area charts.
 * render_chart_block is the entry: it builds the frame, returns early for loading, failed and
 * empty results, and otherwise draws figures, pies or an axis chart from a ChartModel. Axis charts
 * come in two layers, a canvas painted later by paint_axis_chart and a row of invisible hover
 * areas laid over it. Both layers and the legend rely on the same order of series, points and
 * colours, and on the same 56 px left margin, so a change to one must be carried to the others.
 */
#include "shell/surfaces/interfaces/block.hpp"

#include <algorithm>
#include <cmath>

#include "shell/surfaces/block_value_text.hpp"
#include "shell/ui/shell_elements.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

// Characters of a UTF-8 text.
std::size_t char_count(std::string_view s) {
    // UTF-8 continuation bytes have the top bits 10, so counting the other bytes counts code
    // points: the two bytes C3 A9 of "é" count as one.
    return static_cast<std::size_t>(
        std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `n` characters of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
    // The loop stops at the lead byte of character n + 1, not right after the nth lead byte, so
    // the continuation bytes of the last kept character stay with it. A text of n characters or
    // fewer comes back whole.
    std::size_t seen = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == n) break;
            ++seen;
        }
    }
    return std::string(s.substr(0, i));
}

bool is_dark(const ui::Theme& theme) { return theme.mode == ui::Appearance::Dark; }

Element placeholder(const std::string& block_id, std::string text, const ui::Theme& theme) {
    // The description reads `text` before the last call of the chain moves it away, so that order
    // has to stay. The minimum height equals the 160 px given to a drawn chart, which keeps the
    // block from shrinking while it loads.
    return Element::div()
        .id("block-state-" + block_id)
        .flex_col()
        .min_h(px(160))
        .justify_center()
        .gap(rems(0.25))
        .text_size(rems(0.75))
        .text_color(theme.color("muted_text"))
        .description(text)
        .child(Element::text(std::move(text)));
}

Element failed_state(const std::string& block_id, const ChartBlockState::Failed& failed,
                     const ui::Theme& theme) {
    // The code stands in only when there is no message at all; a message that is present but empty
    // is shown as it is.
    const std::string shown = failed.message ? *failed.message : failed.code;
    return Element::div()
        .id("block-state-" + block_id)
        .flex_col()
        .w_full()
        .min_h(px(160))
        .justify_center()
        .items_center()
        .gap(rems(0.25))
        .py(rems(1.5))
        .px_(rems(1))
        .text_size(rems(0.875))
        .description(shown)
        .child(Element::icon("cloud-off").size(px(20)).text_color(theme.color("muted_text")))
        .child(Element::text(failed.title).id("block-error-title-" + block_id).font_weight(600))
        .child(single_line_text(theme, shown));
}

Element dot(ui::Rgba color) {
    return Element::div().size(rems(0.5)).flex_none().rounded(px(9999)).bg(color);
}

Element kpi_figure(const std::string& block_id, std::size_t j, const query::BlockSeries& series,
                   const query::AggregateRow* first, bool hide_label, const ui::Theme& theme) {
    // The value stays empty when there is no row or the row is shorter than the series list, and
    // format_block_value then chooses the text for a missing value. Series j reads entry j of the
    // row, so both must keep the same order.
    std::optional<double> value;
    if (first && j < first->values.size()) value = first->values[j];
    const std::string text = format_block_value(value, series.format);
    auto figure = Element::div()
                      .id("block-kpi-" + block_id + "-" + std::to_string(j))
                      .flex_col()
                      .grow()
                      .shrink()
                      .basis(px(0))
                      .min_w(px(140))
                      .items_center()
                      .description(text)
                      .child(Element::text(text).text_size(px(36)).text_color(theme.color("text")));
    if (!hide_label)
        figure.child(Element::text(series.label)
                         .text_size(rems(0.75))
                         .text_color(theme.color("muted_text")));
    return figure;
}

Element legend_item(const std::string& block_id, std::size_t j, const ChartSeries& series,
                    ui::Rgba color) {
    // The suffix tells the reader which scale to use, since the dot and label alone do not show
    // the side a series is measured on.
    const std::string label =
        series.right_axis ? series.label + " (right axis)" : series.label;
    return Element::div()
        .id("chart-series-" + block_id + "-" + std::to_string(j))
        .flex_row()
        .flex_none()
        .max_w(px(180))
        .gap(rems(0.25))
        .items_center()
        .description(label)
        .child(dot(color))
        .child(Element::text(label).min_w(px(0)).truncate());
}

// Draws series `s` of the model as one pie with its own legend. The slices are first resolved into
// items holding colour and finished texts, and the arcs, the tooltip and the legend then all read
// that one list, so they agree on order and wording.
Element pie_chart(const std::string& block_id, std::size_t s, const ChartModel& model,
                  const query::BlockDisplay& display, bool hide_legend, const ui::Theme& theme) {
    const ChartSeries& series = model.series[s];
    auto outer = Element::div().flex_col().grow().shrink().basis(px(0)).min_w(px(0)).h_full();
    // A lone pie needs no heading; with two or more side by side the series label is what tells
    // them apart.
    if (model.series.size() >= 2)
        outer.child(Element::text(series.label)
                        .text_size(rems(0.875))
                        .text_color(theme.color("muted_text"))
                        .truncate());
    auto body = Element::div().grow().shrink().basis(px(0)).min_h(px(0));
    PieSlices pie = pie_slices(model, s);
    // pie_slices gives a sentence when the series cannot be drawn as a pie; it takes the place of
    // both the pie and its legend.
    if (pie.error) {
        body.child(Element::text(*pie.error)
                       .text_size(rems(0.875))
                       .text_color(theme.color("muted_text")));
        outer.child(std::move(body));
        return outer;
    }
    struct Item {
        double value;
        std::string label, value_text, percent_text;
        ui::Rgba color;
    };
    std::vector<Item> items;
    double largest = 0;
    for (const auto& slice : pie.slices) {
        // `position` is the point's index in the model, not the slice's index in this loop, so the
        // two may differ and the point must be looked up through it.
        const auto& point = model.points[slice.position];
        // The combined bucket is muted so that it does not read as a group of its own. For the
        // others the point's slot, when it has one, is the palette key, otherwise its position in
        // the model. Because the key does not depend on the series, a group keeps its colour
        // across all pies of the block.
        const ui::Rgba color =
            point.is_other
                ? theme.color("muted_text")
                : ui::to_rgba(chart_palette_color(point.slot ? *point.slot : slice.position,
                                                  display.color_style, is_dark(theme)));
        items.push_back({slice.value, slice.label, format_block_value(slice.value, series.format),
                         fixed_number_text(slice.fraction * 100, 0) + "%", color});
        largest = std::max(largest, slice.value);
    }
    const std::string pie_id = "chart-" + block_id + "-" + std::to_string(s);
    // Arcs proportional to the values, drawn in item order from twelve o'clock clockwise.
    auto widget = Element::div().id(pie_id).size(px(112)).flex_none().canvas(
        [items](ui::Canvas& canvas) {
            double total = 0;
            for (const auto& it : items) total += it.value;
            const ui::Point centre{canvas.size().width / 2, canvas.size().height / 2};
            // Angles count anticlockwise, with 90 at twelve o'clock, so a negative sweep runs
            // clockwise. For values 5, 3 and 2 the spans are 180, 108 and 72 degrees, starting at
            // 90, -90 and -198. A total of zero gives spans of zero, which avoids the division and
            // paints nothing.
            double start = 90;
            for (const auto& it : items) {
                const double span = total > 0 ? it.value / total * 360 : 0;
                if (span > 0) canvas.pie_sector(centre, 48, 0, start, -span, it.color);
                start -= span;
            }
        });
    // Builds one line for the whole pie, such as "A: 5 (50%); B: 3 (30%)". It is given to the
    // tooltip first and moved into the description last.
    std::string words;
    for (const auto& it : items) {
        if (!words.empty()) words += "; ";
        words += it.label + ": " + it.value_text + " (" + it.percent_text + ")";
    }
    widget.tooltip(words);
    widget.description(std::move(words));
    (void)largest;
    auto row = Element::div()
                   .flex_row()
                   .grow()
                   .shrink()
                   .basis(px(0))
                   .min_h(px(0))
                   .w_full()
                   .gap(rems(0.75))
                   .items_center()
                   .child(std::move(widget));
    if (!hide_legend) {
        auto legend = Element::div()
                          .id("chart-legend-" + block_id + "-" + std::to_string(s))
                          .flex_col()
                          .grow()
                          .shrink()
                          .basis(px(0))
                          .min_w(px(0))
                          .max_h(ui::full())
                          .overflow_y_scroll()
                          .text_size(rems(0.75));
        // The index in the id keeps rows apart even when two slices have the same label. In each
        // row the label takes the free width and is cut when too long, while the percentage never
        // shrinks; the tooltip still holds the full label and the value.
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto& it = items[i];
            legend.child(Element::div()
                             .id("chart-slice-" + block_id + "-" + std::to_string(s) + "-" +
                                 std::to_string(i))
                             .flex_row()
                             .w_full()
                             .min_w(px(0))
                             .gap(rems(0.375))
                             .items_center()
                             .description(it.label + " " + it.value_text + " " +
                                          it.percent_text)
                             .tooltip(it.label + ": " + it.value_text + " (" +
                                      it.percent_text + ")")
                             .child(dot(it.color))
                             .child(Element::text(it.label)
                                        .grow()
                                        .shrink()
                                        .basis(px(0))
                                        .min_w(px(0))
                                        .truncate()
                                        .text_color(theme.color("text")))
                             .child(Element::text(it.percent_text)
                                        .flex_none()
                                        .text_color(theme.color("muted_text"))));
        }
        row.child(std::move(legend));
    }
    body.child(Element::div().flex_col().w_full().h_full().child(std::move(row)));
    outer.child(std::move(body));
    return outer;
}

}  // namespace

std::optional<std::string> axis_hover_text(std::span<const ChartSeries> series,
                                           std::span<const ChartPoint> points, std::size_t index) {
    if (index >= points.size()) return std::nullopt;
    const ChartPoint& point = points[index];
    std::string text = chart_group_label(point, index);
    // With 30 series, 24 rows are written and the text ends with "and 6 more".
    const std::size_t shown = std::min(series.size(), kMaxHoverRows);
    for (std::size_t j = 0; j < shown; ++j) {
        // A point may hold fewer values than there are series; the missing tail, an empty value
        // and a NaN or infinity all read "No data".
        const auto& value = j < point.values.size() ? point.values[j] : std::nullopt;
        text += "\n" + series[j].label + ": " +
                (value && std::isfinite(*value) ? format_block_value(*value, series[j].format)
                                                  : std::string("No data"));
    }
    if (series.size() > shown)
        text += "\nand " + format_block_value(static_cast<double>(series.size() - shown), {}) +
                " more";
    return text;
}

// Paints in layers, later ones on top: tick labels, base line, group labels, then the series in
// order. Geometry and scales are worked out afresh from the canvas size on each call. `colors`
// should hold one entry per series, because its size also sets the width of a bar.
void paint_axis_chart(ui::Canvas& canvas, query::ChartKind kind,
                      std::span<const ChartSeries> series, std::span<const ChartPoint> points,
                      std::span<const ui::Rgba> colors, const ui::Theme& theme) {
    const double width = canvas.size().width;
    const bool any_right =
        std::ranges::any_of(series, [](const ChartSeries& s) { return s.right_axis; });
    const AxisGeometry g = axis_geometry(width, canvas.size().height, points.size(), any_right);
    const double w = g.bucket_width, bottom = g.bottom;
    // Each side has a scale of its own, and every series below must be drawn with the scale of its
    // side; the same value can lie at different heights on the two.
    const AxisScale left = axis_scale(series, points, false);
    const AxisScale right = axis_scale(series, points, true);
    const ui::Rgba muted = theme.color("muted_text");

    // Right-aligned at x = 46, the labels end 10 px before the plot, which starts at 56. Taking 5
    // from y centres a 10 px text on its tick.
    for (const auto& t : axis_tick_labels(false, left.lo, left.hi, bottom, 8, g.ticks, muted,
                                          ui::CanvasAlign::Right, series))
        canvas.text(t.text, {46, t.y - 5}, t.align, t.font_px, t.color);
    if (any_right) {
        // The end of the last bucket plus a 6 px gap. Without points one bucket width is still
        // counted, so the labels do not fall onto the left edge of the plot.
        const double x =
            static_cast<double>(std::max<std::size_t>(points.size(), 1)) * w + 56 + 4 + 2;
        for (const auto& t : axis_tick_labels(true, right.lo, right.hi, bottom, 8, g.ticks,
                                              muted, ui::CanvasAlign::Left, series))
            canvas.text(t.text, {x, t.y - 5}, t.align, t.font_px, t.color);
    }
    canvas.rect({{0, bottom}, {width, 1}}, theme.color("border"));

    // Group labels, thinned and cut to the room they have.
    std::vector<std::string> labels;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        labels.push_back(chart_group_label(points[i], i));
        longest = std::max(longest, char_count(labels.back()));
    }
    // Guesses the width of a label at 6 px a character plus a 6 px gap, counting at most 8
    // characters so that one long name does not thin out the whole axis. If the longest label has
    // 10 characters, this gives 8 * 6 + 6 = 54 px.
    const double estimated =
        longest == 0 ? 12 : static_cast<double>(std::min<std::size_t>(longest, 8)) * 6 + 6;
    // Only every step-th label is drawn. With 54 px wanted and buckets of 20 px, the step is
    // ceil(2.7) = 3. The floor of 0.01 on the width prevents a division by zero, and a step of at
    // least 1 makes the loop below advance.
    const std::size_t step =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(estimated / std::max(w, 0.01))));
    // The characters that fit into the `step` buckets a label may use, less one as a gap: 20 * 3 /
    // 6 - 1 = 9. For very narrow buckets this can be negative, so it is clamped to 0 before it
    // becomes an unsigned count.
    const double room = std::floor(w * static_cast<double>(step) / 6) - 1;
    const std::size_t fit = room > 0 ? static_cast<std::size_t>(room) : 0;
    for (std::size_t i = 0; i < labels.size(); i += step) {
        std::string text = labels[i];
        // The ellipsis takes one of the `fit` places, so with 9 places a 10-character label keeps
        // its first 8. At 0 or 1 only the ellipsis is left, which also keeps `fit - 1` from
        // wrapping around.
        if (char_count(text) > fit)
            text = fit <= 1 ? std::string("\u2026") : first_chars(text, fit - 1) + "\u2026";
        canvas.text(std::move(text), {(static_cast<double>(i) + 0.5) * w + 56, bottom + 6},
                    ui::CanvasAlign::Center, 10, muted);
    }

    // The bars of a bucket share 80 % of its width, with 10 % left free on either side. With 100
    // px buckets and two series each bar is 40 px wide; in the first bucket they start at x = 66
    // and 106 and end at 146.
    const double bar = 0.8 * w / static_cast<double>(std::max<std::size_t>(colors.size(), 1));
    for (std::size_t j = 0; j < series.size(); ++j) {
        const AxisScale& scale = series[j].right_axis ? right : left;
        const ui::Rgba color = j < colors.size() ? colors[j] : muted;
        // Bars and area fills start from the height of the value 0 on the series' own scale, not
        // from the plot bottom, so negative values extend downwards from it.
        const double zero = scale.y(0, bottom);
        // Stretches of neighbouring points with usable values; a gap begins a new one, so a line
        // is never drawn across missing data. The list starts with one empty run so that back() is
        // valid from the first point on.
        std::vector<std::vector<ui::Point>> runs(1);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto& values = points[i].values;
            if (j >= values.size() || !values[j] || !std::isfinite(*values[j])) {
                // A new run is opened only after a filled one, so several missing values in a row
                // do not pile up empty runs. Values 1, 2, none, 4 give one run of two points and
                // one of a single point.
                if (!runs.back().empty()) runs.emplace_back();
                continue;
            }
            const double y = scale.y(*values[j], bottom);
            if (kind == query::ChartKind::Bar) {
                const double x = 56 + static_cast<double>(i) * w + 0.1 * w +
                                 static_cast<double>(j) * bar;
                // A rectangle needs its upper edge and a positive height, and canvas y grows
                // downwards. A positive value starts at `y`, a negative one at `zero`. The least
                // width of 0.5 px keeps bars from vanishing in crowded charts.
                canvas.rect({{x, std::min(y, zero)}, {std::max(bar, 0.5), std::abs(zero - y)}},
                            points[i].is_other ? muted : color);
            } else {
                runs.back().push_back({(static_cast<double>(i) + 0.5) * w + 56, y});
            }
        }
        if (kind == query::ChartKind::Bar) continue;
        for (const auto& run : runs) {
            // The last run is empty when the series ends in a gap or has no usable value.
            if (run.empty()) continue;
            if (run.size() >= 2) {
                if (kind == query::ChartKind::Area) {
                    // The outline follows the line from left to right and is closed along the zero
                    // height, from the last point's x back to the first's. The fill is mostly
                    // transparent, so series painted earlier still show through.
                    std::vector<ui::Point> area = run;
                    area.push_back({run.back().x, zero});
                    area.push_back({run.front().x, zero});
                    canvas.polygon(std::move(area), color.with_alpha(0.18f));
                }
                canvas.polyline(run, color, 2);
            }
            // Markers come after the line so that they lie on top of it. They are also the only
            // trace of a run with a single point, which has no line.
            for (const auto& p : run)
                canvas.rounded_rect({{p.x - 2.5, p.y - 2.5}, {5, 5}}, 2.5, color, color, 1);
        }
    }
}

// Every path returns the same frame with a different body, so the block's id, border and header
// stay put while its state changes. `display` decides the kind of chart; `spec` is needed only for
// the time bucket and the truncation note, and both are left out without it.
Element render_chart_block(const std::string& block_id, const query::BlockDisplay& display,
                           const ChartBlockState* state,
                           const std::optional<query::AggregateSpec>& spec,
                           std::optional<Element> filter_summary, const ui::Theme& theme) {
    const std::string title = display.title.value_or("");
    auto header = Element::div()
                      .flex_row()
                      .items_center()
                      .gap(rems(0.25))
                      .child(Element::div()
                                 .grow()
                                 .shrink()
                                 .basis(px(0))
                                 .min_w(px(0))
                                 .overflow_hidden()
                                 .child(Element::text(title)
                                            .truncate()
                                            .text_size(rems(0.75))
                                            .text_color(theme.color("muted_text"))));
    if (filter_summary) header.child(std::move(*filter_summary));
    auto frame = Element::div()
                     .id("block-" + block_id)
                     .flex_col()
                     .min_w(px(0))
                     .overflow_hidden()
                     .gap(rems(0.5))
                     .p(rems(0.75))
                     .bg(theme.color("background"))
                     .border(1, theme.color("border"))
                     .rounded(px(8))
                     .text_color(theme.color("text"))
                     .description(title)
                     .child(std::move(header));

    // Static, so that `st` can refer to it when no state was passed.
    static const ChartBlockState loading{ChartBlockState::Loading{}};
    const ChartBlockState& st = state ? *state : loading;
    if (std::holds_alternative<ChartBlockState::Loading>(st.v))
        return std::move(frame).child(placeholder(block_id, "Loading " + title, theme));
    if (const auto* failed = std::get_if<ChartBlockState::Failed>(&st.v))
        return std::move(frame).child(failed_state(block_id, *failed, theme));
    // Loading and Failed have returned above, so Ready is the one alternative left; a new
    // alternative in the variant needs its own branch before this line, or std::get throws. After
    // the next check there is at least one row.
    const auto& result = std::get<ChartBlockState::Ready>(st.v).result;
    if (result.rows.empty())
        return std::move(frame).child(placeholder(block_id, "No data for " + title, theme));

    // `rows` is only a view, either of the result or of `sorted`, so `sorted` is declared out here
    // to outlive the branch that fills it. Sorting comes before the model is built because the
    // model takes its points from these rows.
    std::vector<query::AggregateRow> sorted;
    std::span<const query::AggregateRow> rows = result.rows;
    if (display.chart_kind == query::ChartKind::Pie) {
        sorted = pie_sorted_rows(rows);
        rows = sorted;
    }
    // The model needs the bucket to know which dates are missing between two rows; an ungrouped
    // query has none.
    std::optional<query::TimeBucket> bucket;
    if (spec && spec->group_by) bucket = spec->group_by->time_bucket;

    auto content = Element::div().flex_col().gap(rems(0.5));
    if (display.chart_kind == query::ChartKind::Kpi) {
        auto area = Element::div()
                        .flex_row()
                        .min_h(px(96))
                        .items_center()
                        .justify_center()
                        .gap(rems(1.5));
        // A single figure whose label equals the block's title would show the same words twice, so
        // only the title is kept.
        const bool hide_label =
            display.series.size() == 1 && display.series[0].label == title;
        for (std::size_t j = 0; j < display.series.size(); ++j)
            area.child(kpi_figure(block_id, j, display.series[j],
                                  rows.empty() ? nullptr : &rows.front(), hide_label, theme));
        content.child(std::move(area));
    } else {
        ChartModel model = build_chart_model(rows, display, bucket);
        // Entry j belongs to model series j, an order that both the painter and the legend below
        // index by. Pies do not use this list, since they colour by slice and not by series.
        std::vector<ui::Rgba> colors;
        for (const auto& s : model.series)
            colors.push_back(s.is_other ? theme.color("muted_text")
                                        : ui::to_rgba(chart_palette_color(
                                              s.palette_index, display.color_style,
                                              is_dark(theme))));
        // The setting is optional, and an unset one counts as false, so the legend is shown.
        const bool hide_legend = display.hide_legend == true;
        auto plot = Element::div()
                        .id("chart-plot-" + block_id)
                        .flex_col()
                        .grow()
                        .shrink()
                        .basis(px(0))
                        .min_h(px(96));
        if (display.chart_kind == query::ChartKind::Pie) {
            auto pies = Element::div().flex_row().w_full().h_full().items_center().gap(rems(0.75));
            for (std::size_t s = 0; s < model.series.size(); ++s)
                pies.child(pie_chart(block_id, s, model, display, hide_legend, theme));
            plot.child(std::move(pies));
        } else {
            // The same test as in paint_axis_chart. Both must agree, or the hover areas would
            // cover a different width than the painted buckets and show the values of a neighbour.
            const bool right_axis = std::ranges::any_of(
                model.series, [](const ChartSeries& cs) { return cs.right_axis; });
            // One hover area per bucket over the plot (56 px in from the left, 12 px and the
            // right axis' margin in from the right), each showing its bucket's values.
            auto buckets = Element::div()
                               .absolute()
                               .top(px(0))
                               .bottom(px(0))
                               .left(px(56))
                               .right(px(12 + axis_geometry(0, 0, 0, right_axis).right_margin))
                               .flex_row();
            // A zero basis with equal growth gives all areas the same width whatever they hold, as
            // the painted buckets have. The index is within the points, so the empty fallback text
            // is not reached.
            for (std::size_t i = 0; i < model.points.size(); ++i)
                buckets.child(Element::div()
                                  .id(ui::ElementId("chart-" + block_id + "-bucket",
                                                    static_cast<std::int64_t>(i)))
                                  .grow()
                                  .shrink()
                                  .basis(px(0))
                                  .h_full()
                                  .tooltip(axis_hover_text(model.series, model.points, i)
                                               .value_or(std::string())));
            // The painter runs after this function has returned, so it captures copies of the
            // series, points, colours and theme and no references to locals. The hover row is
            // added after the canvas and positioned absolutely, so it lies on top without taking
            // room from the chart.
            plot.child(Element::div()
                           .w_full()
                           .h_full()
                           .child(Element::div()
                                      .id("chart-" + block_id)
                                      .w_full()
                                      .h_full()
                                      .canvas([kind = display.chart_kind, series = model.series,
                                               points = model.points, colors,
                                               theme](ui::Canvas& c) {
                                          paint_axis_chart(c, kind, series, points, colors, theme);
                                      }))
                           .child(std::move(buckets)));
        }
        auto column = Element::div().flex_col().w_full().h_full().overflow_hidden().child(
            std::move(plot));
        // Each pie already carries its own legend of slices; this one lists series and is for axis
        // charts.
        if (display.chart_kind != query::ChartKind::Pie && !hide_legend) {
            auto legend = Element::div()
                              .id("chart-legend-" + block_id)
                              .flex_row()
                              .items_center()
                              .gap(rems(0.75))
                              .w_full()
                              .flex_none()
                              .overflow_x_scroll()
                              .text_size(rems(0.875))
                              .text_color(theme.color("muted_text"));
            for (std::size_t j = 0; j < model.series.size(); ++j)
                legend.child(legend_item(block_id, j, model.series[j], colors[j]));
            column.child(std::move(legend));
        }
        // The chart and its legend share a fixed height of 160 px: the legend keeps its natural
        // height and the plot takes what is left.
        content.child(Element::div().w_full().h(px(160)).child(std::move(column)));
    }
    // The note is added last and outside the branches, so it can appear under figures, pies and
    // axis charts alike when the result was cut.
    if (spec)
        if (auto note = chart_truncation_note(result, *spec))
            content.child(Element::text(*note)
                              .id("block-note-" + block_id)
                              .min_w(px(0))
                              .truncate()
                              .text_size(px(11))
                              .text_color(theme.color("muted_text"))
                              .description(*note));
    return std::move(frame).child(std::move(content));
}

}  // namespace zevadev::app
