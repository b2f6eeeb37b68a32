/*
 * Shows one month as a grid of clickable days, with buttons to move to the previous or next month.
 * The state is the selected date plus the year and month on view; render rebuilds the whole
 * element tree from it. Click handlers hold only a weak handle to the calendar, change its state
 * inside an update and call notify there to announce the change. Picking a day also hands the date
 * to the owner's callback, after the update has ended.
 */
#include "zevadev/ui/calendar.hpp"

#include "zevadev/ui/app.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace zevadev::ui {
namespace {

constexpr std::array<const char*, 12> month_names = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> weekday_names = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};

// Uses the full date, as in "calendar-day-2024-05-01", because the grid also holds days of
// neighboring months and a bare day number could occur twice.
std::string day_id(const std::chrono::year_month_day& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "calendar-day-%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

}  // namespace

Calendar::Calendar(std::optional<CalendarDate> selected, std::function<void(CalendarDate)> on_pick,
                   CalendarDate today, unsigned first_weekday)
    : selected_(selected),
      on_pick_(std::move(on_pick)),
      today_(today),
      first_weekday_(first_weekday % 7) {
    // Opens on the selected date's month, or on today's when nothing is selected. The month must
    // be from 1 to 12, since render uses month_ - 1 as an index into the names.
    CalendarDate shown = selected.value_or(today);
    year_ = shown.year;
    month_ = shown.month;
}

void Calendar::step_month(int delta) {
    using namespace std::chrono;
    year_month ym = year{year_} / month{month_};
    // Month arithmetic carries into the year, so December 2024 plus 1 gives January 2025. No day
    // takes part, so a short month cannot produce an invalid date.
    ym += months{delta};
    year_ = static_cast<int>(ym.year());
    month_ = static_cast<unsigned>(ym.month());
}

Element Calendar::render(ViewContext<Calendar>& cx) {
    using namespace std::chrono;
    auto self = cx.weak();
    Theme& theme = cx.app().theme();
    auto step = [self](int delta) {
        return [self, delta](const ClickEvent&, EventContext&) {
            (void)self.update([delta](Calendar& c, EntityContext& ecx) {
                c.step_month(delta);
                ecx.notify();
            });
        };
    };
    Element head =
        Element::div()
            .flex_row()
            .items_center()
            .justify_between()
            .h(px(28))
            .child(Element::div()
                       .id("calendar-prev")
                       .size(px(24))
                       .items_center()
                       .justify_center()
                       .cursor(CursorStyle::Pointer)
                       .tooltip("Previous month")
                       .child(Element::icon("chevron-left"))
                       .on_click(step(-1)))
            .child(Element::text(std::string(month_names[month_ - 1]) + " " + std::to_string(year_))
                       .id("calendar-title")
                       .font_weight(600))
            .child(Element::div()
                       .id("calendar-next")
                       .size(px(24))
                       .items_center()
                       .justify_center()
                       .cursor(CursorStyle::Pointer)
                       .tooltip("Next month")
                       .child(Element::icon("chevron-right"))
                       .on_click(step(1)));
    Element names = Element::div().flex_row();
    // With first_weekday_ at 1 the headings run from Mo to Su; the modulo wraps the last one back
    // to index 0.
    for (unsigned i = 0; i < 7; ++i)
        names.child(Element::div()
                        .w(px(32))
                        .h(px(24))
                        .items_center()
                        .justify_center()
                        .text_color(theme.color("muted_text"))
                        .text_size(rems(0.75))
                        .child(Element::text(weekday_names[(first_weekday_ + i) % 7])));

    // The grid starts on the first weekday on or before the 1st.
    sys_days first = sys_days{year{year_} / month{month_} / day{1}};
    unsigned wd = weekday{first}.c_encoding();
    // Adding 7 keeps the unsigned subtraction from wrapping below zero. 1 May 2024 is a Wednesday,
    // encoded as 3; with Monday (1) first, (3 + 7 - 1) % 7 is 2, so the grid starts on 29 April.
    sys_days start = first - days{(wd + 7 - first_weekday_) % 7};
    Element grid = Element::div().flex_col();
    // Up to 6 leading days plus 31 days need 37 cells, more than five rows hold. Drawing six rows
    // every time also keeps the grid's row count the same from month to month.
    for (int week = 0; week < 6; ++week) {
        Element row = Element::div().flex_row();
        for (int d = 0; d < 7; ++d) {
            year_month_day date{start + days{week * 7 + d}};
            CalendarDate cd{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                            static_cast<unsigned>(date.day())};
            // Comparing the month alone is enough, because 42 consecutive days cannot reach the
            // same month of another year.
            bool in_month = cd.month == month_;
            bool is_selected = selected_ && *selected_ == cd;
            Element cell = Element::div()
                               .id(day_id(date))
                               .w(px(32))
                               .h(px(28))
                               .items_center()
                               .justify_center()
                               .rounded(rems(0.25))
                               .cursor(CursorStyle::Pointer)
                               .selected(is_selected)
                               .hover({theme.color("surface"), {}, {}, {}})
                               .child(Element::text(std::to_string(cd.day)));
            if (!in_month) cell.text_color(theme.color("muted_text"));
            // Comes after the muted color so that white is the last text color set on a selected
            // day outside the month. Selection takes precedence over the outline for today.
            if (is_selected)
                cell.bg(theme.color("highlight")).text_color(rgb(255, 255, 255));
            else if (cd == today_)
                cell.border(1, theme.color("highlight"));
            cell.on_click([self, cd](const ClickEvent&, EventContext&) {
                std::function<void(CalendarDate)> pick;
                (void)self.update([&](Calendar& c, EntityContext& ecx) {
                    c.selected_ = cd;
                    // Clicking a day of a neighboring month also turns the view to that month.
                    c.year_ = cd.year;
                    c.month_ = cd.month;
                    pick = c.on_pick_;
                    ecx.notify();
                });
                // The callback was copied out so that it runs outside the update and does not
                // depend on the calendar still existing. If the update did not run, pick is still
                // empty and nothing is called.
                if (pick) pick(cd);
            });
            row.child(std::move(cell));
        }
        grid.child(std::move(row));
    }
    return Element::div()
        .id("calendar")
        .flex_col()
        .gap(px(4))
        .p(px(8))
        .child(std::move(head))
        .child(std::move(names))
        .child(std::move(grid));
}

}  // namespace zevadev::ui
