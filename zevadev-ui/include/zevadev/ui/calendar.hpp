#pragma once

// A month calendar: one month at a time in a 6 × 7 grid of days, previous and next buttons, the
// selected day marked; picking a day reports it.

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zevadev::ui {

struct CalendarDate {
    int year = 1970;
    unsigned month = 1;  // 1..12
    unsigned day = 1;    // 1..31
    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

class Calendar {
public:
    // `first_weekday`: 0 Sunday … 6 Saturday, from the user's regional settings.
    Calendar(std::optional<CalendarDate> selected, std::function<void(CalendarDate)> on_pick,
             CalendarDate today, unsigned first_weekday = 1);

    int shown_year() const { return year_; }
    unsigned shown_month() const { return month_; }
    void step_month(int delta);

    // Day cells have ids "calendar-day-YYYY-MM-DD".
    Element render(ViewContext<Calendar>& cx);

private:
    std::optional<CalendarDate> selected_;
    std::function<void(CalendarDate)> on_pick_;
    CalendarDate today_;
    unsigned first_weekday_;
    int year_;
    unsigned month_;
};

}  // namespace zevadev::ui
