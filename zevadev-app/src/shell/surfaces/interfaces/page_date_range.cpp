/*
 * Translates between the conditions a page filter holds on one date field and a PageDateRange.
 * Reading and writing both start from split_range_conditions, which parts the range conditions
 * from the rest: the reader interprets the first, the writer keeps the second and puts a new range
 * beside it. The menu passes on a picked token without touching the filter itself.
 */
#include "shell/surfaces/interfaces/page_date_range.hpp"

#include <chrono>

#include "shell/surfaces/interfaces/filter_form.hpp"
#include "zevadev/query/filter_editor.hpp"

namespace zevadev::app {

namespace {

using Value = query::FilterValue;
using Op = query::FilterOperator;

// Gives the UTC day of a millisecond timestamp: 1700000000000 becomes "2023-11-14".
std::optional<std::string> day_of(double millis) {
    // Written as a negation so that NaN, which fails both comparisons, also returns none before
    // the integer cast.
    if (!(millis > -8.64e15 && millis < 8.64e15)) return std::nullopt;
    using namespace std::chrono;
    // floor rounds towards the past, so -1 ms falls on 1969-12-31; plain truncation would give
    // 1970-01-01.
    const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(static_cast<std::int64_t>(millis))));
    const year_month_day ymd(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return std::string(text);
}

}  // namespace

PageDateRange read_page_date_range(const query::FilterGroup& group,
                                   const std::optional<std::string>& date_field) {
    PageDateRange none;
    if (!date_field) return none;
    const auto range = split_range_conditions(group, *date_field).range;
    // The first condition with a usable value decides; an "is" with some other kind of value is
    // passed over.
    for (const auto& c : range) {
        if (c.op == Op::Is) {
            if (const auto* rel = std::get_if<Value::RelativeDate>(&c.value.v))
                return {PageDateRange::Kind::Preset, rel->value, {}, {}};
        } else if (c.op == Op::Between) {
            if (const auto* span = std::get_if<Value::DateRange>(&c.value.v)) {
                if (query::parse_filter_date(span->start) && query::parse_filter_date(span->end))
                    return {PageDateRange::Kind::Custom, {}, span->start, span->end};
                // A "between" with an unreadable day ends the search as all time, without trying
                // the number bounds below.
                return none;
            }
        }
    }
    // Each side takes the first bound that converts to a day. Bounds of 1700000000000 and
    // 1700100000000 read as 2023-11-14 to 2023-11-16, while a single bound counts as all time.
    std::optional<std::string> from, to;
    for (const auto& c : range) {
        const auto* n = std::get_if<Value::Number>(&c.value.v);
        if (!n) continue;
        if (c.op == Op::Gte && !from) from = day_of(n->value);
        if (c.op == Op::Lte && !to) to = day_of(n->value);
    }
    if (from && to) return {PageDateRange::Kind::Custom, {}, *from, *to};
    return none;
}

query::FilterGroup with_page_date_range(const query::FilterGroup& group,
                                        const std::string& date_field,
                                        const std::optional<std::string>& preset) {
    auto split = split_range_conditions(group, date_field);
    std::vector<query::FilterCondition> range;
    // Without a preset the list stays empty, so the rebuilt group has no range on the date field.
    if (preset) range.push_back({date_field, Op::Is, {Value::RelativeDate{*preset}}, {}});
    return build_filter_group(split.rest, date_field, range);
}

std::string page_date_range_label(const PageDateRange& range) {
    switch (range.kind) {
        case PageDateRange::Kind::AllTime: return "All time";
        case PageDateRange::Kind::Preset:
            return query::relative_date_label(range.token).value_or(range.token);
        case PageDateRange::Kind::Custom: return range.start + " \u2013 " + range.end;
    }
    return "All time";
}

std::vector<ui::MenuEntry> page_date_range_menu(
    const std::string& prefix, const PageDateRange& range,
    std::function<void(std::optional<std::string>, ui::Window&)> pick) {
    std::vector<ui::MenuEntry> menu;
    auto row = [&](std::string key, std::string caption, bool marked,
                   std::optional<std::string> token) {
        ui::MenuEntry e;
        e.id = prefix + "-" + key;
        e.caption = std::move(caption);
        e.checked = marked;
        // Each row keeps its own copy of the callback and token, since the menu is used after this
        // function has returned.
        e.on_select = [pick, token = std::move(token)](ui::Window& w) {
            if (pick) pick(token, w);
        };
        menu.push_back(std::move(e));
    };
    row("all-time", "All time", range.kind == PageDateRange::Kind::AllTime, std::nullopt);
    for (std::size_t i = 0; i < std::size(kPageDatePresets); ++i) {
        const std::string token(kPageDatePresets[i]);
        // The id comes from the position, the mark from the token: with prefix "page", past_7_days
        // is "page-preset-0". A custom range, or a preset that isn't offered, leaves all rows
        // unmarked.
        row("preset-" + std::to_string(i), query::relative_date_label(token).value_or(token),
            range.kind == PageDateRange::Kind::Preset && range.token == token, token);
    }
    return menu;
}

}  // namespace zevadev::app
