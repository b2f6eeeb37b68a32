/*
 * Turns aggregate query rows into the data a chart block draws: series, points, pie slices, axis
 * scales, tick labels, colours and the note about truncated results. build_chart_model is the
 * centre; its series and points are the input types of pie_slices, axis_scale and
 * axis_tick_labels, while pie_sorted_rows and chart_truncation_note work on the raw rows. A
 * value's index in a point is the index of its series in the model, and the whole code depends on
 * that pairing. Missing values stay empty optionals until a consumer skips them. The functions
 * share no mutable state.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "shell/surfaces/block_value_text.hpp"
#include "shell/surfaces/interfaces/block.hpp"
#include "zevadev/query/time_bucket.hpp"

namespace zevadev::app {
namespace {

using query::AggregateRow;
using query::OtherKind;

// `other` is empty on a row that stands for real data. The two tests below both accept
// OtherKind::Both, a row that is the remainder in both directions.
bool ordinary(const AggregateRow& r) { return !r.other; }
bool other_group(const AggregateRow& r) {
    return r.other == OtherKind::Group || r.other == OtherKind::Both;
}
bool other_series(const AggregateRow& r) {
    return r.other == OtherKind::Series || r.other == OtherKind::Both;
}

// A row shorter than the metric list reads the same as one holding a null, so callers need a
// single check.
std::optional<double> value_at(const AggregateRow& row, std::size_t i) {
    return i < row.values.size() ? row.values[i] : std::nullopt;
}

// The largest finite magnitude of values entry `i` over the ordinary rows; 0 without one.
double largest_magnitude(std::span<const AggregateRow> rows, std::size_t i) {
    double out = 0;
    for (const auto& r : rows) {
        if (!ordinary(r)) continue;
        if (auto v = value_at(r, i); v && std::isfinite(*v)) out = std::max(out, std::abs(*v));
    }
    return out;
}

// Chooses left (false) or right (true) for each configured series. An axis set in the display
// wins; otherwise a series moves right when its largest magnitude and the first series' differ by
// more than ten times. Chart kinds other than bar, line and area stay on the left even if
// configured otherwise.
std::vector<bool> axis_sides(std::span<const AggregateRow> rows,
                             const query::BlockDisplay& display) {
    const auto& configured = display.series;
    std::vector<bool> right(configured.size(), false);
    const auto kind = display.chart_kind;
    if (kind != query::ChartKind::Bar && kind != query::ChartKind::Line &&
        kind != query::ChartKind::Area)
        return right;
    const double first = rows.empty() ? 0 : largest_magnitude(rows, 0);
    for (std::size_t j = 0; j < configured.size(); ++j) {
        const auto& axis = configured[j].axis;
        // With no rows there is nothing to measure, so an unset axis compares unequal to Right and
        // stays left.
        if (rows.empty() || axis) {
            right[j] = axis == query::SeriesAxis::Right;
            continue;
        }
        if (j == 0) continue;
        const double aj = largest_magnitude(rows, j);
        const double hi = std::max(first, aj), lo = std::min(first, aj);
        // The test on `lo` avoids dividing by zero and keeps all-zero or empty series on the left.
        // With peaks of 50 and 900 the ratio is 18, so the series goes right; 100 against 1000 is
        // exactly 10 and stays left.
        right[j] = lo > 0 && hi / lo > 10;
    }
    return right;
}

// The label, or "label (n)" with the first n from 2 that no earlier series took; `taken` holds
// every label made so far and gets the new one.
std::string unique_label(std::string label, std::unordered_set<std::string>& taken) {
    if (taken.insert(label).second) return label;
    // Candidates are checked against real labels as well: after "A" and "A (2)", another "A" finds
    // "A (2)" taken and becomes "A (3)".
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = label + " (" + std::to_string(n) + ")";
        if (taken.insert(candidate).second) return candidate;
    }
}

// One distinct series value of a split chart, with the slot of the first row that showed it.
struct Key {
    std::optional<std::string> text;
    bool other = false;
    std::optional<std::uint8_t> slot;
};

// A series or group key (text or none, Other flag) as one map key.
using KeyId = std::pair<std::optional<std::string>, bool>;

// "YYYY-MM-DD" at the start of a label, whole and ending on a character boundary.
std::optional<std::chrono::year_month_day> leading_date(const std::optional<std::string>& label) {
    if (!label || label->size() < 10) return std::nullopt;
    const std::string& s = *label;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut after ten bytes would fall
    // inside one.
    if (s.size() > 10 && (static_cast<unsigned char>(s[10]) & 0xC0) == 0x80) return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    if (s[4] != '-' || s[7] != '-') return std::nullopt;
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    const std::chrono::year_month_day d{std::chrono::year(num(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(num(5, 2))),
                                        std::chrono::day(static_cast<unsigned>(num(8, 2)))};
    // Digits alone let through dates such as 2024-02-30; ok() rejects them.
    if (!d.ok()) return std::nullopt;
    return d;
}

// Day and week steps count from the date itself. The longer steps first go back to day 1, because
// adding months to a 31st could give a date that doesn't exist: 2024-01-31 by month gives
// 2024-02-01. A quarter is three months from the date's own month, so 2024-02-15 gives 2024-05-01.
std::optional<std::chrono::year_month_day> next_bucket_start(std::chrono::year_month_day d,
                                                             query::TimeBucket bucket) {
    using namespace std::chrono;
    year_month_day out;
    switch (bucket) {
        case query::TimeBucket::Day: out = year_month_day(sys_days(d) + days(1)); break;
        case query::TimeBucket::Week: out = year_month_day(sys_days(d) + days(7)); break;
        case query::TimeBucket::Month: out = d.year() / d.month() / 1 + months(1); break;
        case query::TimeBucket::Quarter: out = d.year() / d.month() / 1 + months(3); break;
        case query::TimeBucket::Year: out = d.year() / January / 1 + months(12); break;
    }
    // No next date ends the filling loop in fill_date_gaps, so it can't run past year 9999.
    if (!out.ok() || out.year() > year(9999) || out.year() < year(-9999)) return std::nullopt;
    return out;
}

// Years are padded to four digits so that leading_date can read a filler's label back, as year 987
// must become "0987".
std::string date_text(std::chrono::year_month_day d) {
    auto two = [](unsigned v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    const int y = static_cast<int>(d.year());
    std::string year = std::to_string(y < 0 ? -y : y);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    return (y < 0 ? "-" : "") + year + "-" + two(static_cast<unsigned>(d.month())) + "-" +
           two(static_cast<unsigned>(d.day()));
}

// Sorts the points by date and adds zero points for the buckets between them. Monthly points at
// 2024-01-01 and 2024-04-01 gain 2024-02-01 and 2024-03-01. It needs the raw date labels: one
// label that is missing or not a date leaves the points untouched, in their original order.
void fill_date_gaps(std::vector<ChartPoint>& points, query::TimeBucket bucket) {
    std::vector<std::chrono::year_month_day> dates;
    dates.reserve(points.size());
    for (const auto& p : points) {
        auto d = leading_date(p.label);
        if (!d) return;
        dates.push_back(*d);
    }
    // Indices are sorted, not points, so that `dates` can still be looked up through `order`. The
    // stable sort keeps points of the same date in input order.
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return std::chrono::sys_days(dates[a]) < std::chrono::sys_days(dates[b]);
    });
    std::vector<ChartPoint> sorted;
    sorted.reserve(points.size());
    for (std::size_t i : order) sorted.push_back(points[i]);

    std::vector<ChartPoint> filled;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const auto at = dates[order[k]];
        if (!filled.empty()) {
            auto last = leading_date(filled.back().label);
            auto next = last ? next_bucket_start(*last, bucket) : std::nullopt;
            while (next && std::chrono::sys_days(*next) < std::chrono::sys_days(at)) {
                // The sum counts all real points on top of those already in `filled`, so a filled
                // result can't exceed kMaxFilledPoints. On reaching the limit the fillers are
                // dropped, but the points stay sorted.
                if (filled.size() + sorted.size() >= kMaxFilledPoints) {
                    points = std::move(sorted);
                    return;
                }
                ChartPoint filler;
                filler.label = date_text(*next);
                // Fillers hold 0, not a missing value, so an empty bucket counts as a real zero in
                // later steps such as axis_scale.
                filler.values.assign(sorted[k].values.size(), 0.0);
                filled.push_back(std::move(filler));
                next = next_bucket_start(*next, bucket);
            }
        }
        filled.push_back(sorted[k]);  // a copy: giving up returns `sorted` whole
    }
    points = std::move(filled);
}

}  // namespace

// Builds the model in one of two shapes. Without a series split, each metric is a series and each
// row a point. With a split, rows are regrouped so that each group is one point and each series
// value contributes one series per metric. Axis sides, gap filling and label formatting then apply
// to both shapes.
ChartModel build_chart_model(std::span<const AggregateRow> rows,
                             const query::BlockDisplay& display,
                             std::optional<query::TimeBucket> bucket) {
    const auto& configured = display.series;
    const std::size_t m = configured.size();
    const std::vector<bool> sides = axis_sides(rows, display);
    // An Other series row may carry no series text, so its flag has to count as a split too.
    const bool split = std::ranges::any_of(
        rows, [](const AggregateRow& r) { return r.series.has_value() || other_series(r); });
    const bool some_group = std::ranges::any_of(
        rows, [](const AggregateRow& r) { return r.group.has_value() || other_group(r); });
    // A null group is named "Empty" only when some row is grouped. In an ungrouped result the
    // label stays absent, and chart_group_label falls back to the position. Other rows also stay
    // unlabelled here, as their flag supplies the name.
    auto group_label = [&](const AggregateRow& r) -> std::optional<std::string> {
        if (r.group) return r.group;
        if (some_group && !other_group(r)) return std::string("Empty");
        return std::nullopt;
    };

    ChartModel model;
    std::unordered_set<std::string> taken;
    if (!split) {
        for (std::size_t j = 0; j < m; ++j) {
            ChartSeries s;
            s.label = unique_label(configured[j].label, taken);
            s.format = configured[j].format;
            s.palette_index = configured[j].palette_slot ? *configured[j].palette_slot : j;
            model.series.push_back(std::move(s));
        }
        for (const auto& r : rows)
            model.points.push_back({r.slot, r.values, group_label(r), other_group(r)});
    } else {
        // Placing values takes two passes. This one numbers series keys and points in order of
        // first appearance and records where each row belongs; final series positions are unknown
        // until the Other key has been moved to the end.
        std::vector<Key> series_keys;
        std::map<KeyId, std::size_t> series_index, group_index;
        struct Cell {
            std::size_t point, series_key;
            const AggregateRow* row;
        };
        std::vector<Cell> cells;
        for (const auto& r : rows) {
            const bool os = other_series(r);
            // The Other flag is part of the key, so a null series value and the Other series stay
            // apart though both may have no text. try_emplace stores the current size, which is
            // the index the new key is about to get.
            auto [sk, new_series] = series_index.try_emplace(KeyId{r.series, os}, series_keys.size());
            if (new_series) series_keys.push_back({r.series, os, r.slot});
            const std::size_t si = sk->second;
            auto label = group_label(r);
            const bool og = other_group(r);
            auto [gk, new_group] = group_index.try_emplace(KeyId{label, og}, model.points.size());
            // The point gets no slot of its own here, since the row's slot goes to the series key.
            if (new_group) model.points.push_back({std::nullopt, {}, label, og});
            const std::size_t gi = gk->second;
            cells.push_back({gi, si, &r});
        }
        std::vector<std::size_t> key_order(series_keys.size());
        for (std::size_t i = 0; i < key_order.size(); ++i) key_order[i] = i;
        // Moves Other behind the real series; stability keeps the rest in first-seen order.
        std::ranges::stable_sort(key_order, [&](std::size_t a, std::size_t b) {
            return !series_keys[a].other && series_keys[b].other;
        });
        // Each key owns a run of m neighbouring series, and this holds where its run starts. With
        // two metrics and keys seen as A, Other, B, the runs start at 0 for A, 2 for B and 4 for
        // Other, so B's second value lands at 3.
        std::vector<std::size_t> first_position(series_keys.size(), 0);
        for (std::size_t k : key_order) {
            const Key& key = series_keys[k];
            first_position[k] = model.series.size();
            const std::string name = key.other ? std::string("Other")
                                     : key.text ? *key.text
                                                : std::string("Empty");
            for (std::size_t j = 0; j < m; ++j) {
                ChartSeries s;
                const std::size_t position = model.series.size();
                // The metric's name is added only when there are several metrics to tell apart.
                s.label = unique_label(
                    m == 1 ? name : name + " \u2014 " + configured[j].label, taken);
                s.format = configured[j].format;
                // Five steps is half of the ten colours, so two metrics of one key differ: slot 3
                // gives 3 and 8. A third metric wraps back to 3. Keys without a slot take their
                // position in the model.
                s.palette_index = key.slot ? (std::uint64_t{*key.slot} + 5 * j) % 10 : position;
                s.is_other = key.other;
                model.series.push_back(std::move(s));
            }
        }
        // Should two rows share a group and series, the later one overwrites the earlier.
        for (const auto& cell : cells) {
            auto& values = model.points[cell.point].values;
            for (std::size_t i = 0; i < cell.row->values.size(); ++i) {
                const std::size_t at = first_position[cell.series_key] + i;
                if (values.size() <= at) values.resize(at + 1);
                values[at] = cell.row->values[i];
            }
        }
        // Every point ends up as wide as the series list. Combinations that had no row remain
        // empty, not zero.
        for (auto& p : model.points)
            if (p.values.size() < model.series.size()) p.values.resize(model.series.size());
    }
    // Series repeat the metrics in order, so the index modulo m finds the metric and its side, in
    // both shapes. The minimum of 1 keeps the modulo defined when no metrics are configured.
    const std::size_t period = std::max<std::size_t>(m, 1);
    for (std::size_t i = 0; i < model.series.size(); ++i) {
        const std::size_t k = i % period;
        model.series[i].right_axis = k < m && sides[k];
    }
    // Gaps must be filled before labels are rewritten, because filling parses the raw dates. Bar
    // and other charts keep their points as they came and only get the new labels.
    if (bucket) {
        if (display.chart_kind == query::ChartKind::Line ||
            display.chart_kind == query::ChartKind::Area)
            fill_date_gaps(model.points, *bucket);
        for (auto& p : model.points)
            if (p.label) p.label = query::time_bucket_label(*p.label, *bucket);
    }
    return model;
}

// The Other flag wins over a label. The position is printed as passed in, and pie_slices counts
// from 0.
std::string chart_group_label(const ChartPoint& point, std::size_t position) {
    if (point.is_other) return "Other";
    if (point.label) return *point.label;
    return std::to_string(position);
}

std::string axis_tick_label(double value, const query::ValueFormat& format) {
    using Style = query::ValueFormat::Style;
    if (format.style == Style::Percent || format.style == Style::DurationMs)
        return format_block_value(value, format);
    const double magnitude = std::abs(value);
    double scaled = value;
    std::string_view suffix;
    if (magnitude >= 1e12) scaled = value / 1e12, suffix = "T";
    else if (magnitude >= 1e9) scaled = value / 1e9, suffix = "B";
    else if (magnitude >= 1e6) scaled = value / 1e6, suffix = "M";
    else if (magnitude >= 1000) scaled = value / 1000, suffix = "K";
    const double rounded = std::round(scaled * 10) / 10;  // halves away from zero
    const std::string number = fixed_number_text(rounded, rounded == std::trunc(rounded) ? 0 : 1);
    if (format.style == Style::Currency) {
        const std::string_view symbol = currency_symbol(format.currency);
        if (!symbol.empty()) return std::string(symbol) + number + std::string(suffix);
        // A currency without a known symbol shows its code, joined by a no-break space so the
        // label can't wrap between code and number.
        return format.currency + "\u00A0" + number + std::string(suffix);
    }
    return number + std::string(suffix);
}

// Gives ticks + 1 evenly spaced labels, both ends included: a range of 0 to 100 with 4 ticks
// yields 0, 25, 50, 75 and 100. An empty range or no ticks yields none.
std::vector<TickLabel> axis_tick_labels(bool right_axis, double lo, double hi, double bottom,
                                        double top, int ticks, ui::Rgba color,
                                        ui::CanvasAlign align,
                                        std::span<const ChartSeries> series) {
    std::vector<TickLabel> out;
    if (hi == lo || ticks <= 0) return out;
    query::ValueFormat format{query::ValueFormat::Style::Number, std::nullopt, {}};
    // The first series on this side sets the format for the whole axis, even if later ones differ;
    // a side without series uses plain numbers.
    for (const auto& s : series)
        if (s.right_axis == right_axis) {
            format = s.format;
            break;
        }
    for (int i = 0; i <= ticks; ++i) {
        const double f = static_cast<double>(i) / ticks;
        out.push_back({axis_tick_label(lo + i * (hi - lo) / ticks, format),
                       bottom + f * (top - bottom), 10, color, align});
    }
    return out;
}

// Any key is valid, since it wraps: at 10 for the categorical colours and at 5 for the ramps.
// Series beyond that repeat colours.
ui::Hsla chart_palette_color(std::uint64_t key, query::ColorStyle style, bool dark) {
    struct Pair {
        std::uint32_t light, dark;
    };
    static constexpr std::array<Pair, 10> categorical{{{0x4F950F, 0x7EC137},
                                                       {0x1A73D5, 0x59A0F9},
                                                       {0xBE810A, 0xFBB636},
                                                       {0x8C4AC8, 0xB77FF2},
                                                       {0x018D87, 0x35C9C2},
                                                       {0xD06217, 0xF88A3D},
                                                       {0xC63C8A, 0xF46EB4},
                                                       {0xD4312A, 0xF45246},
                                                       {0x1E4B8D, 0xAFD1FC},
                                                       {0x2D6121, 0xBBE7A4}}};
    using Ramp = std::array<std::uint32_t, 5>;
    static constexpr std::array<std::array<Ramp, 2>, 4> ramps{{
        {{{0x599B00, 0x498006, 0x396600, 0x2A4D03, 0x1B3600},
          {0xA1E965, 0x88CF49, 0x6FB52A, 0x599B00, 0x4B8301}}},
        {{{0xBD8207, 0x93640B, 0x764F04, 0x5A3B00, 0x3F2903},
          {0xFEC672, 0xF1A716, 0xD1900B, 0xB27901, 0x976702}}},
        {{{0xEA3D35, 0xCD1819, 0xA7060C, 0x810005, 0x5C0204},
          {0xFFBFB6, 0xFD978A, 0xFF6557, 0xEA3D35, 0xD01E1C}}},
        {{{0x3186E9, 0x106DCE, 0x0256A9, 0x004182, 0x002C5E},
          {0xB3D4FF, 0x87BAFD, 0x56A0FC, 0x3186E9, 0x1570D1}}},
    }};
    std::uint32_t hex = 0;
    if (style == query::ColorStyle::Zevadev) {
        const auto& pair = categorical[key % 10];
        hex = dark ? pair.dark : pair.light;
    } else {
        // The style's enum value minus one picks the ramp, so the remaining styles must hold the
        // values 1 to 4 in the table's order. Within a ramp, the light row comes before the dark
        // one.
        const auto& ramp = ramps[static_cast<std::size_t>(style) - 1][dark ? 1 : 0];
        hex = ramp[key % 5];
    }
    return ui::to_hsla(ui::rgb(static_cast<int>(hex >> 16), static_cast<int>((hex >> 8) & 0xFF),
                               static_cast<int>(hex & 0xFF)));
}

// Orders rows by their first value, largest first, with equal rows left in input order.
std::vector<AggregateRow> pie_sorted_rows(std::span<const AggregateRow> rows) {
    std::vector<AggregateRow> out(rows.begin(), rows.end());
    if (out.size() < 2) return out;
    constexpr double none = -std::numeric_limits<double>::infinity();
    auto key = [&](const AggregateRow& r) {
        auto v = value_at(r, 0);
        // NaN compares false with everything and would break the ordering std::stable_sort
        // requires, so it and missing values count as minus infinity and go last.
        return v && !std::isnan(*v) ? *v : none;
    };
    std::ranges::stable_sort(out, [&](const AggregateRow& a, const AggregateRow& b) {
        return key(a) > key(b);
    });
    return out;
}

// Composes the sentence shown when groups or series were cut off, for example "Showing the top 8
// groups and the top 5 series. Other combines the rest." Returns nothing when neither was
// truncated.
std::optional<std::string> chart_truncation_note(const query::AggregateResult& result,
                                                 const query::AggregateSpec& spec) {
    if (!result.truncated && !result.series_truncated) return std::nullopt;
    const auto& rows = result.rows;
    const bool other_groups = std::ranges::any_of(rows, other_group);
    // Counts different values among the rows that pass `counted`. A null counts as one value of
    // its own, and the search is linear.
    auto distinct = [&](auto counted, auto member) {
        std::vector<std::optional<std::string>> seen;
        for (const auto& r : rows) {
            if (!counted(r)) continue;
            const auto& v = member(r);
            if (std::ranges::find(seen, v) == seen.end()) seen.push_back(v);
        }
        return seen.size();
    };
    std::vector<std::string> pieces;
    if (result.truncated) {
        // A row that is Other only by series still names a real group, so it counts here; the
        // series count below mirrors this.
        const auto g = distinct(
            [](const AggregateRow& r) { return !r.other || r.other == OtherKind::Series; },
            [](const AggregateRow& r) -> const std::optional<std::string>& { return r.group; });
        // Says "top" only when an Other group is present among the rows.
        pieces.push_back(std::string("the ") + (other_groups ? "top " : "first ") +
                         std::to_string(g) + " groups");
    }
    if (result.series_truncated) {
        const auto s = distinct(
            [](const AggregateRow& r) { return !r.other || r.other == OtherKind::Group; },
            [](const AggregateRow& r) -> const std::optional<std::string>& { return r.series; });
        pieces.push_back("the top " + std::to_string(s) + " series");
    }
    // At least one flag is set after the early return, so pieces[0] exists.
    std::string text = "Showing " + pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) text += " and " + pieces[i];
    text += ".";
    if (result.truncated && !other_groups) text += " More groups matched than this block returns.";
    if (std::ranges::any_of(rows, [](const AggregateRow& r) { return r.other.has_value(); })) {
        text += " Other combines the rest.";
        std::vector<std::string> left_out;
        // Distinct counts, medians and calculated values can't be combined by adding group
        // results, so the note names those metrics as missing from Other.
        for (const auto& metric : spec.metrics) {
            using Op = query::MetricOperation;
            if (metric.operation == Op::CountDistinct || metric.operation == Op::Median ||
                metric.operation == Op::Calculated)
                left_out.push_back(metric.label);
        }
        if (left_out.size() == 1)
            text += " Other leaves out " + left_out[0] + ": it does not add up across groups.";
        else if (left_out.size() > 1) {
            std::string joined = left_out[0];
            for (std::size_t i = 1; i < left_out.size(); ++i) joined += ", " + left_out[i];
            text += " Other leaves out " + joined + ": they do not add up across groups.";
        }
    }
    return text;
}

// Computes the slices of one series. Missing and non-finite values are skipped, and each slice
// keeps its point's index so it can be traced back after sorting. Values of 30 and 10 get
// fractions 0.75 and 0.25. On an error the slices are empty and `error` holds the text to show.
PieSlices pie_slices(const ChartModel& model, std::size_t series) {
    PieSlices out;
    for (std::size_t i = 0; i < model.points.size(); ++i) {
        const auto& p = model.points[i];
        if (series >= p.values.size() || !p.values[series] || !std::isfinite(*p.values[series]))
            continue;
        out.slices.push_back({chart_group_label(p, i), i, *p.values[series], 0, p.is_other});
    }
    // A single negative value rejects the whole pie, because shares of a mixed-sign sum have no
    // meaning as angles.
    if (std::ranges::any_of(out.slices, [](const PieSlice& s) { return s.value < 0; })) {
        out.slices.clear();
        out.error = "Pie charts need non-negative values.";
        return out;
    }
    double sum = 0;
    for (const auto& s : out.slices) sum += s.value;
    // Keeps the division below from having a zero divisor, as when all values are 0. A zero beside
    // positive values stays as a slice with fraction 0.
    if (out.slices.empty() || !(sum > 0)) {
        out.slices.clear();
        out.error = "No positive values for this pie.";
        return out;
    }
    for (auto& s : out.slices) s.fraction = s.value / sum;
    // Other goes last whatever its size; the rest run from largest to smallest.
    std::ranges::stable_sort(out.slices, [](const PieSlice& a, const PieSlice& b) {
        if (a.is_other != b.is_other) return !a.is_other;
        return a.value > b.value;  // finite: no NaN reaches a slice
    });
    return out;
}

// Derives the plot layout from the canvas size. For 668 by 226 with 6 points and no right axis,
// the bottom is 200, each bucket is (668 - 68) / 6 = 100 wide, and 200 / 24 gives 8 ticks, clamped
// to 4. The minimums keep sizes positive on a tiny canvas and avoid dividing by zero points.
AxisGeometry axis_geometry(double width, double height, std::size_t points, bool right_axis) {
    AxisGeometry g;
    g.right_margin = right_axis ? 52 : 0;
    g.bottom = std::max(height - 26, 8.0);
    g.bucket_width = std::max(width - 68 - g.right_margin, 1.0) /
                     static_cast<double>(std::max<std::size_t>(points, 1));
    g.ticks = std::clamp(static_cast<int>(std::floor(g.bottom / 24)), 1, 4);
    return g;
}

// Finds the value range of one side's series. Starting from 0 keeps zero on the axis: values from
// 20 to 80 give 0 to 80, and values from -5 to -2 give -5 to 0.
AxisScale axis_scale(std::span<const ChartSeries> series, std::span<const ChartPoint> points,
                     bool right_axis) {
    AxisScale s{0, 0};
    for (std::size_t j = 0; j < series.size(); ++j) {
        if (series[j].right_axis != right_axis) continue;
        for (const auto& p : points) {
            if (j >= p.values.size() || !p.values[j] || !std::isfinite(*p.values[j])) continue;
            s.lo = std::min(s.lo, *p.values[j]);
            s.hi = std::max(s.hi, *p.values[j]);
        }
    }
    // With no values, or only zeros, a range of 0 to 1 is returned so that later scaling has a
    // non-zero span and axis_tick_labels still produces labels.
    if (s.lo == s.hi) return {0, 1};
    return s;
}

}  // namespace zevadev::app
