/*
 * Exercises the path from aggregate rows to what a chart shows. Small builders make rows and
 * display settings, build_chart_model turns them into series and points, and the later tests feed
 * hand-made series and points to the helpers for labels, ticks, colours, pie slices, notes, hover
 * text and geometry. Most tests are tables whose case name is attached to the failure message. A
 * point's values line up with the model's series by index, which the expected vectors rely on
 * throughout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "shell/surfaces/interfaces/block.hpp"

namespace zevadev::app {
namespace {

using query::AggregateRow;
using query::ChartKind;
using query::OtherKind;
using Style = query::ValueFormat::Style;
using V = std::vector<std::optional<double>>;

// Built member by member: aggregate temporaries of the format make GCC 12 warn of its string.
query::ValueFormat format_of(Style style, std::optional<std::uint8_t> precision = std::nullopt,
                             std::string currency = {}) {
    query::ValueFormat f;
    f.style = style;
    f.precision = precision;
    f.currency = std::move(currency);
    return f;
}
query::ValueFormat number() { return format_of(Style::Number); }

// The axes list may be shorter than the labels, even empty; a series past its end gets no explicit
// axis, which leaves the side to build_chart_model.
query::BlockDisplay display(ChartKind kind, std::vector<std::string> labels,
                            std::vector<std::optional<query::SeriesAxis>> axes = {}) {
    query::BlockDisplay d;
    d.chart_kind = kind;
    for (std::size_t i = 0; i < labels.size(); ++i)
        d.series.push_back({labels[i], number(), std::nullopt,
                            i < axes.size() ? axes[i] : std::nullopt});
    return d;
}

// The defaults describe an ordinary row without group or series. Setting other marks the row as
// the combined remainder of the groups or of the series, and such rows are labelled and ordered
// apart from the ordinary ones.
AggregateRow row(V values, std::optional<std::string> group = {},
                 std::optional<std::string> series = {}, std::optional<OtherKind> other = {},
                 std::optional<std::uint8_t> slot = {}) {
    return {std::move(values), std::move(group), std::move(series), other, slot};
}

std::vector<std::string> labels_of(const ChartModel& m) {
    std::vector<std::string> out;
    for (const auto& s : m.series) out.push_back(s.label);
    return out;
}

std::vector<std::string> point_labels(const ChartModel& m) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m.points.size(); ++i)
        out.push_back(m.points[i].label ? *m.points[i].label : "<none>");
    return out;
}

TEST(ChartModel, SeriesLabelsAndModes) {
    struct Case {
        const char* name;
        std::vector<AggregateRow> rows;
        query::BlockDisplay display;
        std::vector<std::string> series;
        std::vector<std::string> points;
    };
    // When rows carry a series name, each name is crossed with each metric: West and East with two
    // metrics give four series, in order of first appearance. With a single metric the name stands
    // alone. Rows sharing a group merge into one point, so the three rows of the second case yield
    // only Q1 and Q2. A missing group or series reads Empty only when other rows have one, as the
    // last case shows with no groups at all.
    const std::vector<Case> cases = {
        {"repeated labels are numbered",
         {row({1, 2, 3}, "a")},
         display(ChartKind::Bar, {"Revenue", "Revenue", "Revenue"}),
         {"Revenue", "Revenue (2)", "Revenue (3)"},
         {"a"}},
        {"split by region, two metrics",
         {row({1, 2}, "Q1", "West"), row({3, 4}, "Q1", "East"), row({5, 6}, "Q2", "West")},
         display(ChartKind::Bar, {"Revenue", "Deals"}),
         {"West \u2014 Revenue", "West \u2014 Deals", "East \u2014 Revenue", "East \u2014 Deals"},
         {"Q1", "Q2"}},
        {"empty and Other series, Other last",
         {row({1}, "g", std::nullopt, OtherKind::Series), row({2}, "g", "x"), row({3}, "g")},
         display(ChartKind::Bar, {"Count"}),
         {"x", "Empty", "Other"},
         {"g"}},
        {"a missing group among groups reads Empty; the Other group keeps none",
         {row({1}, "a"), row({2}), row({3}, std::nullopt, std::nullopt, OtherKind::Group)},
         display(ChartKind::Bar, {"Count"}),
         {"Count"},
         {"a", "Empty", "<none>"}},
        {"no groups at all: no labels",
         {row({1}), row({2})},
         display(ChartKind::Kpi, {"Count"}),
         {"Count"},
         {"<none>", "<none>"}},
    };
    for (const auto& c : cases) {
        const auto model = build_chart_model(c.rows, c.display, std::nullopt);
        EXPECT_EQ(labels_of(model), c.series) << c.name;
        EXPECT_EQ(point_labels(model), c.points) << c.name;
    }
}

TEST(ChartModel, SplitValuesPaletteAndPadding) {
    // The slots 7 and 1 belong to the region, not to the row's position, so both West rows carry
    // 7. The second metric of a region is shifted by 5 from its slot: West gets 7 and 2, East gets
    // 1 and 6.
    const std::vector<AggregateRow> rows = {row({1, 2}, "Q1", "West", std::nullopt, 7),
                                            row({3, 4}, "Q1", "East", std::nullopt, 1),
                                            row({5, 6}, "Q2", "West", std::nullopt, 7)};
    const auto model = build_chart_model(rows, display(ChartKind::Bar, {"Revenue", "Deals"}), {});
    // Fatal, because the indexed checks below would read past the end of a shorter list.
    ASSERT_EQ(model.series.size(), 4u);
    EXPECT_EQ(model.series[0].palette_index, 7u);
    EXPECT_EQ(model.series[1].palette_index, 2u);  // (7 + 5) mod 10
    EXPECT_EQ(model.series[2].palette_index, 1u);
    EXPECT_EQ(model.series[3].palette_index, 6u);
    ASSERT_EQ(model.points.size(), 2u);
    EXPECT_EQ(model.points[0].values, (V{1, 2, 3, 4}));
    // Q2 has no East row, so its two places hold no value rather than 0. They must still be
    // present, or the point's values would no longer match the series by index.
    EXPECT_EQ(model.points[1].values, (V{5, 6, std::nullopt, std::nullopt}));
    // In split mode the row's slot has gone into the series colours, so the point carries none.
    EXPECT_FALSE(model.points[0].slot);

    // Metrics mode: the configured slot, else the position; the row's slot on the point.
    auto d = display(ChartKind::Bar, {"A", "B"});
    d.series[0].palette_slot = 4;
    const auto metrics = build_chart_model(std::vector{row({1, 2}, "g", {}, {}, 3)}, d, {});
    EXPECT_EQ(metrics.series[0].palette_index, 4u);
    EXPECT_EQ(metrics.series[1].palette_index, 1u);
    EXPECT_EQ(metrics.points[0].slot, std::optional<std::uint8_t>(3));
}

TEST(ChartModel, AxisSides) {
    using query::SeriesAxis;
    struct Case {
        const char* name;
        ChartKind kind;
        std::vector<AggregateRow> rows;
        std::vector<std::optional<SeriesAxis>> axes;
        std::vector<bool> right;
    };
    // Without an explicit axis, the second series moves right when its values are more than ten
    // times those of the first: 80 against 5 is 16 times and moves, 50 against 5 is exactly 10 and
    // stays. The row marked Other holds 900 but is left out, so that case compares 1 with 5. An
    // explicit Right applies even without rows, yet pie and KPI charts ignore it.
    const std::vector<Case> cases = {
        {"16 times larger goes right", ChartKind::Bar, {row({5, 80}, "a")}, {}, {false, true}},
        {"exactly 10 times stays left", ChartKind::Line, {row({5, 50}, "a")}, {}, {false, false}},
        {"all zero stays left", ChartKind::Area, {row({5, 0}, "a")}, {}, {false, false}},
        {"only ordinary rows count", ChartKind::Bar,
         {row({5, 1}, "a"), row({1, 900}, std::nullopt, std::nullopt, OtherKind::Group)}, {},
         {false, false}},
        {"explicit right wins", ChartKind::Bar, {row({5, 6}, "a")},
         {std::nullopt, SeriesAxis::Right}, {false, true}},
        {"no rows: explicit only", ChartKind::Bar, {}, {SeriesAxis::Right, std::nullopt},
         {true, false}},
        {"pie never right", ChartKind::Pie, {row({5, 80}, "a")},
         {SeriesAxis::Right, SeriesAxis::Right}, {false, false}},
        {"kpi never right", ChartKind::Kpi, {row({5, 80}, "a")}, {std::nullopt, SeriesAxis::Right},
         {false, false}},
    };
    for (const auto& c : cases) {
        const auto model = build_chart_model(c.rows, display(c.kind, {"A", "B"}, c.axes), {});
        // Collects the sides in series order so that one comparison covers the whole chart.
        std::vector<bool> got;
        for (const auto& s : model.series) got.push_back(s.right_axis);
        EXPECT_EQ(got, c.right) << c.name;
    }
}

TEST(ChartModel, DateGapsAndLabels) {
    struct Case {
        const char* name;
        ChartKind kind;
        query::TimeBucket bucket;
        std::vector<std::string> keys;
        std::vector<std::string> labels;
        std::vector<bool> filler;  // value 0 of a made point
    };
    using TB = query::TimeBucket;
    // The first case passes its days newest first and expects them oldest first, so a dated line
    // is sorted before the gaps are filled. One label that is not a date turns off both steps: Jan
    // 4, Empty, Jan 1 keep their input order. Fillers step by the bucket, so weeks go from Jan 1
    // to 8 to 15, and quarters from January to July need one filler in April, shown as Q2.
    const std::vector<Case> cases = {
        {"daily line fills two days", ChartKind::Line, TB::Day, {"2024-01-04", "2024-01-01"},
         {"Jan 1", "Jan 2", "Jan 3", "Jan 4"}, {false, true, true, false}},
        {"monthly area fills February", ChartKind::Area, TB::Month, {"2024-01-01", "2024-03-01"},
         {"Jan 2024", "Feb 2024", "Mar 2024"}, {false, true, false}},
        {"bars are never filled", ChartKind::Bar, TB::Month, {"2024-01-01", "2024-03-01"},
         {"Jan 2024", "Mar 2024"}, {false, false}},
        {"a label that is no date stops filling", ChartKind::Line, TB::Day,
         {"2024-01-04", "Empty", "2024-01-01"}, {"Jan 4", "Empty", "Jan 1"},
         {false, false, false}},
        {"weekly", ChartKind::Line, TB::Week, {"2024-01-01", "2024-01-15"},
         {"Week of Jan 1", "Week of Jan 8", "Week of Jan 15"}, {false, true, false}},
        {"quarter", ChartKind::Line, TB::Quarter, {"2024-01-01", "2024-07-01"},
         {"Q1 2024", "Q2 2024", "Q3 2024"}, {false, true, false}},
    };
    for (const auto& c : cases) {
        std::vector<AggregateRow> rows;
        // Real rows hold 7, so a filler's 0 cannot be mistaken for one of them.
        for (const auto& k : c.keys) rows.push_back(row({7}, k));
        const auto model = build_chart_model(rows, display(c.kind, {"Count"}), c.bucket);
        EXPECT_EQ(point_labels(model), c.labels) << c.name;
        ASSERT_EQ(model.points.size(), c.filler.size()) << c.name;
        for (std::size_t i = 0; i < c.filler.size(); ++i)
            EXPECT_EQ(model.points[i].values, (V{c.filler[i] ? 0.0 : 7.0})) << c.name << " " << i;
    }
}

TEST(ChartModel, FillingGivesUpNearTheLimit) {
    // 600 points two days apart: 599 fillers would be due, but once the list holds 400 the next
    // filler would reach 1,000 with the dated points, so none is kept.
    std::vector<AggregateRow> rows;
    // Counts down so that the rows arrive newest first, from April 2023 back to 1 January 2020.
    for (int i = 599; i >= 0; --i) {
        const auto day = std::chrono::sys_days(std::chrono::year(2020) / 1 / 1) +
                         std::chrono::days(2 * i);
        const std::chrono::year_month_day d(day);
        // A date takes ten characters and a terminator, which fits in 16.
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                      static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
        rows.push_back(row({1}, std::string(text)));
    }
    const auto model = build_chart_model(rows, display(ChartKind::Line, {"n"}), query::TimeBucket::Day);
    ASSERT_EQ(model.points.size(), 600u);
    // Giving up on fillers does not give up on sorting: the last row passed in, for 1 January
    // 2020, comes first.
    EXPECT_EQ(model.points.front().label, "Jan 1");
    // A leftover filler would hold 0, so finding 1 in every point shows that only dated points
    // remain.
    for (const auto& p : model.points) EXPECT_EQ(p.values, (V{1}));
}

TEST(ChartLabels, GroupLabel) {
    // The Other mark outranks the point's own label. An empty label is kept as it is; only an
    // absent one falls back to the position, which is written without a thousands separator.
    EXPECT_EQ(chart_group_label({{}, {}, "x", true}, 3), "Other");
    EXPECT_EQ(chart_group_label({{}, {}, "", false}, 3), "");
    EXPECT_EQ(chart_group_label({{}, {}, std::nullopt, false}, 1234), "1234");
    EXPECT_EQ(chart_group_label({{}, {}, "West", false}, 0), "West");
}

TEST(ChartLabels, AxisTickLabel) {
    auto cur = [](std::string code) { return format_of(Style::Currency, 2, std::move(code)); };
    struct Case {
        double value;
        query::ValueFormat format;
        std::string text;
    };
    // Ticks are shortened by thousands to K, M, B or T with at most one decimal, and a zero
    // decimal is dropped, so 12000000 becomes 12M. The currency precision of 2 has no effect here,
    // and the minus follows the symbol, as in $-1.5K. Milliseconds are written in full. The tie
    // 12.25 becomes 12.3, and -0.04 rounds to a plain 0 without a sign.
    const std::vector<Case> cases = {
        {1500, number(), "1.5K"},
        {12000000, number(), "12M"},
        {0, number(), "0"},
        {999, number(), "999"},
        {12.25, number(), "12.3"},
        {-1500, cur("USD"), "$-1.5K"},
        {2.5e9, cur("EUR"), "\u20AC2.5B"},
        {3e12, cur("GBP"), "\u00A33T"},
        {1000, cur("JPY"), "\u00A51K"},
        {1000, cur("CHF"), "CHF\u00A01K"},
        {0.25, format_of(Style::Percent, 0), "25%"},
        {1500, format_of(Style::DurationMs), "1,500ms"},
        {-0.04, number(), "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(axis_tick_label(c.value, c.format), c.text) << c.value;
}

TEST(ChartLabels, AxisTickLabels) {
    const ui::Rgba grey = ui::rgb(1, 2, 3);
    // The last flag is the side: A is on the left with plain numbers, B on the right with
    // percentages. Each axis takes its tick format from a series on its own side.
    std::vector<ChartSeries> series = {{"A", number(), 0, false, false},
                                       {"B", {Style::Percent, 0, {}}, 1, false, true}};
    // Four steps give five labels, both ends included. Values rise by 2000 / 4 = 500, while y
    // falls from 134 at the bottom to 8 at the top, which puts the middle label at 134 - 126 / 2 =
    // 71.
    const auto left = axis_tick_labels(false, 0, 2000, 134, 8, 4, grey, ui::CanvasAlign::Right, series);
    ASSERT_EQ(left.size(), 5u);
    EXPECT_EQ(left[0].text, "0");
    EXPECT_EQ(left[1].text, "500");
    EXPECT_EQ(left[4].text, "2K");
    EXPECT_DOUBLE_EQ(left[0].y, 134);
    EXPECT_DOUBLE_EQ(left[2].y, 71);
    EXPECT_DOUBLE_EQ(left[4].y, 8);
    EXPECT_EQ(left[0].align, ui::CanvasAlign::Right);
    const auto right = axis_tick_labels(true, 0, 1, 134, 8, 1, grey, ui::CanvasAlign::Left, series);
    ASSERT_EQ(right.size(), 2u);
    EXPECT_EQ(right[1].text, "100%");
    // Equal ends leave no range to divide into steps, so the result is empty.
    EXPECT_TRUE(axis_tick_labels(false, 3, 3, 134, 8, 4, grey, ui::CanvasAlign::Right, series).empty());
    // An axis without series writes plain numbers.
    const auto plain = axis_tick_labels(true, 0, 1500, 134, 8, 1, grey, ui::CanvasAlign::Left,
                                        std::span<const ChartSeries>(series.data(), 1));
    EXPECT_EQ(plain[1].text, "1.5K");
}

TEST(ChartPalette, ColoursByStyleAndMode) {
    using query::ColorStyle;
    struct Case {
        std::uint64_t key;
        ColorStyle style;
        bool dark;
        ui::Rgba rgb;
    };
    // Keys past the end of a palette wrap round: 13 must give the same colour as 3, in both the
    // Zevadev and the Greens style.
    const std::vector<Case> cases = {
        {3, ColorStyle::Zevadev, false, ui::rgb(0x8C, 0x4A, 0xC8)},
        {13, ColorStyle::Zevadev, false, ui::rgb(0x8C, 0x4A, 0xC8)},
        {0, ColorStyle::Zevadev, true, ui::rgb(0x7E, 0xC1, 0x37)},
        {3, ColorStyle::Greens, false, ui::rgb(0x2A, 0x4D, 0x03)},
        {13, ColorStyle::Greens, false, ui::rgb(0x2A, 0x4D, 0x03)},
        {4, ColorStyle::Blues, true, ui::rgb(0x15, 0x70, 0xD1)},
        {1, ColorStyle::Reds, true, ui::rgb(0xFD, 0x97, 0x8A)},
        {2, ColorStyle::Yellows, false, ui::rgb(0x76, 0x4F, 0x04)},
    };
    for (const auto& c : cases) {
        const ui::Hsla hsla = chart_palette_color(c.key, c.style, c.dark);
        // The colour is returned as hue, saturation and lightness, so it is converted back before
        // comparing. The tolerance of 1/255 allows one step of an 8-bit channel for rounding on
        // the way.
        const ui::Rgba back = ui::to_rgba(hsla);
        EXPECT_NEAR(back.r, c.rgb.r, 1.0 / 255) << c.key;
        EXPECT_NEAR(back.g, c.rgb.g, 1.0 / 255) << c.key;
        EXPECT_NEAR(back.b, c.rgb.b, 1.0 / 255) << c.key;
        EXPECT_EQ(hsla.a, 1.0f);
        EXPECT_GE(hsla.h, 0.0f);
        // Hue is kept in a half-open range, so a full turn has to be given as 0, not 1.
        EXPECT_LT(hsla.h, 1.0f);
    }
}

TEST(ChartPie, RowOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Larger values come first, and the equal rows c and d keep their input order. Rows with
    // nothing to compare, whether the value is missing, NaN or the list is empty, go last in input
    // order. NaN needs this special handling because it compares false with every number and would
    // break a plain sort.
    const std::vector<AggregateRow> rows = {row({3}, "a"), row({std::nullopt}, "b"),
                                            row({7}, "c"), row({7}, "d"), row({nan}, "e"),
                                            row({}, "f")};
    std::vector<std::string> order;
    for (const auto& r : pie_sorted_rows(rows)) order.push_back(*r.group);
    EXPECT_EQ(order, (std::vector<std::string>{"c", "d", "a", "b", "e", "f"}));
}

TEST(ChartPie, Slices) {
    // Builds points without labels, so a slice is labelled with its point's position before
    // sorting, or Other if the flag is set.
    auto model_of = [](std::vector<std::pair<std::optional<double>, bool>> values) {
        ChartModel m;
        m.series.push_back({"n", number(), 0, false, false});
        for (const auto& [v, other] : values) m.points.push_back({{}, {v}, std::nullopt, other});
        return m;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::optional<double>, bool>> values;
        std::vector<double> order;
        std::vector<std::string> labels;
        std::optional<std::string> error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // In the first case the values 5, 0, 5 are reordered to 5, 5, 0, and the labels 0, 2, 1 show
    // that each slice keeps its original position. A single negative value refuses the whole pie,
    // with no slices returned. Missing and infinite values are skipped, and a pie with nothing
    // above zero left reports an error instead of dividing by a zero total.
    const std::vector<Case> cases = {
        {"zero slices stay", {{5, false}, {0, false}, {5, false}}, {5, 5, 0}, {"0", "2", "1"}, {}},
        {"negative refuses", {{3, false}, {-1, false}}, {}, {}, "Pie charts need non-negative values."},
        {"all zero", {{0, false}, {0, false}}, {}, {}, "No positive values for this pie."},
        {"nothing numeric", {{std::nullopt, false}, {inf, false}}, {}, {},
         "No positive values for this pie."},
        {"Other last", {{10, true}, {30, false}, {30, false}, {20, false}}, {30, 30, 20, 10},
         {"1", "2", "3", "Other"}, {}},
        {"missing values are skipped", {{std::nullopt, false}, {4, false}}, {4}, {"1"}, {}},
    };
    for (const auto& c : cases) {
        const auto pie = pie_slices(model_of(c.values), 0);
        EXPECT_EQ(pie.error, c.error) << c.name;
        std::vector<double> got;
        std::vector<std::string> labels;
        for (const auto& s : pie.slices) got.push_back(s.value), labels.push_back(s.label);
        EXPECT_EQ(got, c.order) << c.name;
        EXPECT_EQ(labels, c.labels) << c.name;
    }
    const auto halves = pie_slices(model_of({{5, false}, {0, false}, {5, false}}), 0);
    // The total is 10, so each 5 is one half. The zero slice was second in the input and is third
    // after sorting.
    EXPECT_DOUBLE_EQ(halves.slices[0].fraction, 0.5);
    EXPECT_DOUBLE_EQ(halves.slices[2].fraction, 0);
}

TEST(ChartNote, Truncation) {
    // Shared by all cases; the loop replaces only its metrics.
    query::AggregateSpec spec;
    auto metric = [](const char* label, query::MetricOperation op) {
        return query::Metric{label, op, {}, {}, {}};
    };
    struct Case {
        const char* name;
        query::AggregateResult result;
        std::vector<query::Metric> metrics;
        std::optional<std::string> note;
    };
    std::vector<AggregateRow> fifty, ten_other, five_series;
    for (int i = 0; i < 50; ++i) fifty.push_back(row({1}, std::to_string(i)));
    for (int i = 0; i < 10; ++i) ten_other.push_back(row({1}, std::to_string(i)));
    // The Other row must not be counted: this list has 11 rows, but its note speaks of the top 10
    // groups.
    ten_other.push_back(row({1}, std::nullopt, std::nullopt, OtherKind::Group));
    for (int i = 0; i < 5; ++i) five_series.push_back(row({1}, "g", std::to_string(i)));
    auto with_other_series = five_series;
    // Likewise six series rows here, reported as the top 5 series.
    with_other_series.push_back(row({1}, "g", std::nullopt, OtherKind::Series));
    using Op = query::MetricOperation;
    // The two flags say whether groups or series were cut. Cut groups without an Other row are
    // called the first ones, with it the top ones. Metrics that cannot be summed across groups,
    // here Median and CountDistinct, are then named as left out of Other; Sum and Count are not.
    // One such metric takes the singular wording, two the plural.
    const std::vector<Case> cases = {
        {"nothing cut", {fifty, false, false}, {}, std::nullopt},
        {"first groups", {fifty, true, false}, {},
         "Showing the first 50 groups. More groups matched than this block returns."},
        {"top groups with Other", {ten_other, true, false}, {metric("n", Op::Sum)},
         "Showing the top 10 groups. Other combines the rest."},
        {"series only", {five_series, false, true}, {}, "Showing the top 5 series."},
        {"series with Other", {with_other_series, false, true}, {},
         "Showing the top 5 series. Other combines the rest."},
        {"one median", {ten_other, true, false}, {metric("Median size", Op::Median)},
         "Showing the top 10 groups. Other combines the rest. Other leaves out Median size: it "
         "does not add up across groups."},
        {"two medians", {ten_other, true, false},
         {metric("A", Op::Median), metric("n", Op::Count), metric("B", Op::CountDistinct)},
         "Showing the top 10 groups. Other combines the rest. Other leaves out A, B: they do not "
         "add up across groups."},
    };
    for (const auto& c : cases) {
        spec.metrics = c.metrics;
        EXPECT_EQ(chart_truncation_note(c.result, spec), c.note) << c.name;
    }
}

TEST(AxisHover, TitleAndOneRowPerSeries) {
    const std::vector<ChartSeries> series = {{"Revenue", format_of(Style::Currency, 0, "USD"), 0, false, false},
                                             {"Deals", number(), 1, false, true}};
    // The points cover the ways a value can be absent: an empty optional, NAN, and a value list
    // shorter than the series list. All three must read No data.
    const std::vector<ChartPoint> points = {
        {std::nullopt, {1234.0, 3.0}, "Won", false},
        {std::nullopt, {std::nullopt, NAN}, std::nullopt, false},
        {std::nullopt, {5.0}, std::nullopt, true},
    };
    struct Case {
        std::size_t index;
        std::optional<std::string> text;
    };
    // The title is the point's label, Other for the combined point, or else its position. Index 3
    // is one past the last point and gives no text at all.
    const std::vector<Case> cases = {
        {0, "Won\nRevenue: $1,234\nDeals: 3"},
        {1, "1\nRevenue: No data\nDeals: No data"},  // unlabelled: its position
        {2, "Other\nRevenue: $5\nDeals: No data"},  // a value past the point's list
        {3, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(axis_hover_text(series, points, c.index), c.text) << c.index;
    // Beyond 24 series the text stops listing them and counts the rest.
    std::vector<ChartSeries> many;
    for (int i = 0; i < 1030; ++i) many.push_back({"S" + std::to_string(i), number(), 0, false, false});
    const std::vector<ChartPoint> one = {{std::nullopt, {1.0}, "G", false}};
    const auto text = axis_hover_text(many, one, 0);
    ASSERT_TRUE(text);
    // The title, 24 series lines and the closing count make 26 lines, hence 25 line breaks. The
    // listed series are S0 to S23, which leaves 1030 - 24 = 1,006 to be counted.
    EXPECT_EQ(std::ranges::count(*text, '\n'), 25);
    EXPECT_TRUE(text->ends_with("\nS23: No data\nand 1,006 more")) << *text;
}

TEST(AxisGeometry, SizesScalesAndTicks) {
    // The bottom lies 26 above the full height, 160 - 26 = 134, and ten buckets of 33.2 share 332
    // of the 400 across.
    auto g = axis_geometry(400, 160, 10, false);
    EXPECT_DOUBLE_EQ(g.right_margin, 0);
    EXPECT_DOUBLE_EQ(g.bottom, 134);
    EXPECT_DOUBLE_EQ(g.bucket_width, 33.2);
    EXPECT_EQ(g.ticks, 4);
    // At a height of 40 there is room for one tick step only, and asking for a right axis reserves
    // 52 for its labels.
    g = axis_geometry(400, 40, 10, true);
    EXPECT_DOUBLE_EQ(g.bottom, 14);
    EXPECT_EQ(g.ticks, 1);
    EXPECT_DOUBLE_EQ(g.right_margin, 52);
    // Zero buckets in a tiny area still give a width of 1, and the bottom is held at 8, the top of
    // the plot, where 2 - 26 would be negative.
    EXPECT_DOUBLE_EQ(axis_geometry(10, 2, 0, false).bucket_width, 1);
    EXPECT_DOUBLE_EQ(axis_geometry(10, 2, 0, false).bottom, 8);

    std::vector<ChartSeries> series = {{"A", number(), 0, false, false}};
    std::vector<ChartPoint> points = {{{}, {10}, "a", false}, {{}, {-5}, "b", false},
                                      {{}, {20}, "c", false}};
    // The range runs from the smallest to the largest value, -5 to 20. Zero is then 5 / 25 of the
    // way up, so y is 134 - 25.2 = 108.8.
    const auto s = axis_scale(series, points, false);
    EXPECT_DOUBLE_EQ(s.lo, -5);
    EXPECT_DOUBLE_EQ(s.hi, 20);
    // The zero line sits a fifth of the plot above its bottom.
    EXPECT_DOUBLE_EQ(s.y(0, 134), 134 - (134 - 8) / 5.0);
    // The only series is on the left, so the right side has no values and falls back to 0 to 1,
    // which keeps the range from being zero.
    const auto empty = axis_scale(series, points, true);
    EXPECT_DOUBLE_EQ(empty.lo, 0);
    EXPECT_DOUBLE_EQ(empty.hi, 1);
}

}  // namespace
}  // namespace zevadev::app
