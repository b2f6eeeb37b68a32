#pragma once

// The date value picker of a dashboard filter row: a one-line trigger showing the value's label
// (a day, a span of days or a relative-date preset) that opens a pop-up of the presets with a
// count row beside a calendar, or only the calendar for a span. The value is the text of the
// row's `DateValueState`; the host reads it when it builds its filter. UI thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/table/view_query/value_editors.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

// The most a preset's count is stepped to.
inline constexpr std::uint32_t kMaxPresetCount = 1000;

// Today in the calendar's terms (UTC), and a calendar day as the editors' date.
ui::CalendarDate calendar_today();
CalendarDate chrono_date(ui::CalendarDate day);

// The 32 px bordered box a value picker's trigger button sits in; the border in the danger
// colour while the value has a complaint.
ui::Element value_trigger_box(const ui::Theme& theme, ui::Element button, bool complaint);

// "Mar 5, 2024" for an exact "YYYY-MM-DD" day (white space around it allowed); none otherwise.
std::optional<std::string> format_filter_date_label(std::string_view text);

// The trigger's label: "<day> – <day>" for a span of two days, a day, a preset token's label
// with its count; none for anything else (the trigger then shows "Pick a date").
std::optional<std::string> date_value_label(std::string_view text);

// The preset a text is a token of (its position in the preset list) and its count, if any.
struct DateTokenMatch {
    std::size_t preset = 0;
    std::optional<std::uint32_t> count;
};
std::optional<DateTokenMatch> date_token_match(std::string_view text);

// The text becomes the preset's token with its default count; a preset without a count closes
// the pop-up. Nothing past the presets.
void select_date_preset(DateValueState& state, std::size_t preset);
// "More" (+1) and "Fewer" (-1) on a counted token, held within 1..1,000; false (nothing
// changed) for a text that is no counted token or a count already at its bound.
bool step_date_value_count(DateValueState& state, int delta);

// Opens the pop-up for a span (`range`) or one day, the calendar showing the text's day or
// span, or closes it.
void set_date_value_open(const ui::Entity<DateValueState>& state, bool open, bool range);

// The row's value control "<id>" in its 32 px box, with the pop-up "<id>-menu" while open and,
// with a message, the message "<id>-error" under the box in the danger colour.
ui::Element render_date_value_trigger(std::string id, const ui::Entity<DateValueState>& state,
                                      bool range, const std::optional<std::string>& message,
                                      const ui::Theme& theme);

}  // namespace zevadev::app
