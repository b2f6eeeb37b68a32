/*
 * Builds a date field whose value is text: a trigger box showing the value, and a pop-up with a
 * calendar and, for single days, a list of relative presets. Clicks reach the shared
 * DateValueState through weak handles, change it and notify; labels, the selected preset and the
 * count are derived from its text at each rendering. A span needs two calendar picks, the first of
 * which waits in range_start. The calendar view is created on opening and dropped on closing.
 */
#include "shell/ui/values.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "shell/table/panels/value_pickers.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/filter_editor.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/calendar.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// An absent date stays absent, so the calendar is then created without a selection.
std::optional<ui::CalendarDate> to_calendar(const std::optional<CalendarDate>& d) {
    if (!d) return std::nullopt;
    return ui::CalendarDate{static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                            static_cast<unsigned>(d->day())};
}

// Dropping range_start discards a half-finished span, so the next opening begins with a first
// pick. It does not notify; the callers do that after it.
void close_popup(DateValueState& d) {
    d.open = false;
    d.calendar_view.reset();
    d.range_start.reset();
}

// A day picked on the calendar: the value for one day; for a span the first pick waits for the
// second, which completes it earlier day first.
void pick_day(const ui::WeakEntity<DateValueState>& weak, ui::CalendarDate day) {
    // A pick that arrives after the state is gone does nothing.
    auto state = weak.upgrade();
    if (!state) return;
    CalendarPick pick;
    // The result tells whether a second day is still awaited. The pick is only filled in here and
    // handed on after the update has ended, because date_text_from_calendar takes the entity
    // itself.
    const bool wait = state.update([&](DateValueState& d, ui::EntityContext&) {
        if (!d.range) {
            pick.date = chrono_date(day);
            return false;
        }
        if (!d.range_start) {
            d.range_start = day;
            return true;
        }
        // The two days are passed on in the order picked: the 20th and then the 5th give start 20
        // and end 5.
        pick.is_range = true;
        pick.start = chrono_date(*d.range_start);
        pick.end = chrono_date(day);
        return false;
    });
    if (wait) return;
    date_text_from_calendar(state, pick);
    // The pop-up's calendar view and waiting day are cleared only if the pop-up is no longer open
    // at this point; the notification goes out either way.
    state.update([](DateValueState& d, ui::EntityContext& cx) {
        if (!d.open) close_popup(d);
        cx.notify();
    });
}

// The check icon is present in every row and only its opacity changes, so the labels line up
// whether or not a row is selected.
Element preset_row(const ui::Theme& theme, std::size_t index, std::string label, bool selected) {
    return Element::div()
        .id(ui::ElementId("date-value-preset", static_cast<std::int64_t>(index)))
        .flex_row()
        .w_full()
        .items_center()
        .gap(rems(0.25))
        .px_(rems(0.5))
        .rounded(px(6))
        .text_color(theme.color("text"))
        .hover(
            ui::StyleRefinement{theme.color("surface"), std::nullopt, std::nullopt, std::nullopt})
        .cursor(ui::CursorStyle::Pointer)
        .checked(selected)
        .child(Element::icon("check").size(px(14)).flex_none().opacity(selected ? 1.0F : 0.0F))
        .child(Element::text(std::move(label)).h(px(32)).grow().truncate());
}

Element date_value_menu(const ui::Entity<DateValueState>& state, const DateValueState& d,
                        bool range, const ui::Theme& theme) {
    auto weak = state.downgrade();
    auto calendar = Element::div().pl(rems(0.25)).pr(rems(0.25)).pt(rems(0.25));
    if (d.calendar_view) calendar.child(Element::view(*d.calendar_view));
    auto box = Element::div()
                   .rounded(px(8))
                   .bg(theme.color("popover"))
                   .border(1, theme.color("border"))
                   .p(px(4));
    // A span gets the calendar alone; the presets and the count stepper below are for single
    // dates.
    if (range) return std::move(box).flex_col().child(std::move(calendar));

    const auto match = date_token_match(d.text);
    auto list = Element::div().id("date-value-presets").flex_col().w(px(184)).gap(rems(0.125));
    const auto presets = date_presets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const bool selected = match && match->preset == i;
        // A row that is not selected shows the preset's default count.
        std::uint32_t count = 1;
        // The selected row shows the count found in the current text. Other rows read the count
        // from their preset's own default value, and 1 remains if there is none.
        if (selected && match->count)
            count = *match->count;
        else if (const auto fallback = date_token_match(date_preset_value(presets[i])))
            count = fallback->count.value_or(1);
        // The handler keeps only the weak handle and the row's index, and select_date_preset looks
        // the preset up again on the click. The update's result is discarded, as there is nothing
        // to do if the state has gone.
        list.child(preset_row(theme, i, query::format_relative_span(presets[i], count), selected)
                       .on_click([weak, i](const ui::ClickEvent&, ui::EventContext&) {
                           (void)weak.update([&](DateValueState& v, ui::EntityContext& cx) {
                               select_date_preset(v, i);
                               cx.notify();
                           });
                       }));
    }
    // The stepper appears only while the text matches a preset and carries a count.
    if (match && match->count) {
        auto step = [&](std::string id, std::string label, int delta) {
            return Element::div()
                .id(std::move(id))
                .px_(px(6))
                .rounded(px(4))
                .border(1, theme.color("border"))
                .cursor(ui::CursorStyle::Pointer)
                .child(Element::text(std::move(label)))
                .on_click([weak, delta](const ui::ClickEvent&, ui::EventContext&) {
                    (void)weak.update([&](DateValueState& v, ui::EntityContext& cx) {
                        // At either limit the count stays the same, and no redraw is requested.
                        if (step_date_value_count(v, delta)) cx.notify();
                    });
                });
        };
        list.child(Element::div()
                       .flex_row()
                       .items_center()
                       .gap(rems(0.5))
                       .py(rems(0.25))
                       .px_(rems(0.5))
                       .text_size(rems(0.875))
                       .child(Element::text("N").grow().text_color(theme.color("muted_text")))
                       .child(step("date-value-less", "Fewer", -1))
                       .child(Element::text(std::to_string(*match->count)).id("date-value-count"))
                       .child(step("date-value-more", "More", +1)));
    }
    // Start alignment keeps the list and the calendar at the top with their own heights, while the
    // 1 px divider stretches to the full height of the row.
    return std::move(box)
        .flex_row()
        .items(ui::Align::Start)
        .gap(rems(0.25))
        .font_weight(400)
        .child(std::move(list))
        .child(Element::div().w(px(1)).self_align(ui::Align::Stretch).bg(theme.color("border")))
        .child(std::move(calendar));
}

}  // namespace

ui::CalendarDate calendar_today() {
    // Cutting a system_clock time down to whole days gives the date in UTC; no time zone is
    // applied.
    const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day ymd{now};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day())};
}

CalendarDate chrono_date(ui::CalendarDate d) {
    // The parts are taken over as they are, without a check that they form an existing day.
    return CalendarDate{std::chrono::year{d.year}, std::chrono::month{d.month},
                        std::chrono::day{d.day}};
}

// A complaint changes only the border's colour, never its width, so the layout does not shift. The
// 32 px height holds the trigger's 30 px button plus a 1 px border above and below.
Element value_trigger_box(const ui::Theme& theme, Element button, bool complaint) {
    return Element::div()
        .flex_row()
        .items_center()
        .w_full()
        .h(px(32))
        .border(1, complaint ? theme.color("danger") : theme.color("border"))
        .rounded(rems(0.375))
        .child(std::move(button));
}

std::optional<std::string> format_filter_date_label(std::string_view text) {
    const std::string day(model::trim_white_space(text));
    // This check has to precede the conversions: std::stoi throws on text without digits, and the
    // fixed offsets rely on a year at 0 to 3, a month at 5 and 6 and a day at 8 and 9.
    // "2024-03-05" becomes "Mar 5, 2024".
    if (!query::parse_filter_date(day)) return std::nullopt;
    const int year = std::stoi(day.substr(0, 4));
    const int month = std::stoi(day.substr(5, 2));
    const int d = std::stoi(day.substr(8, 2));
    return std::string(kMonths[month - 1]) + " " + std::to_string(d) + ", " + std::to_string(year);
}

std::optional<std::string> date_value_label(std::string_view text) {
    // Spans are recognised first, by their two dots: "2024-03-05..2024-03-09" becomes "Mar 5, 2024
    // – Mar 9, 2024". If either side is not a date there is no label at all, rather than half of
    // one.
    if (const auto dots = text.find(".."); dots != std::string_view::npos) {
        auto start = format_filter_date_label(text.substr(0, dots));
        auto end = format_filter_date_label(text.substr(dots + 2));
        if (!start || !end) return std::nullopt;
        return *start + " \u2013 " + *end;
    }
    // A plain day is tried before the relative presets. Text that is neither gives no label, and
    // the trigger then shows its "Pick a date" prompt.
    if (auto day = format_filter_date_label(text)) return day;
    const auto match = date_token_match(model::trim_white_space(text));
    if (!match) return std::nullopt;
    return query::format_relative_span(date_presets()[match->preset], match->count.value_or(1));
}

std::optional<DateTokenMatch> date_token_match(std::string_view text) {
    const auto found = query::match_relative_date_preset(text);
    if (!found || found->preset == nullptr) return std::nullopt;
    const auto presets = date_presets();
    // The subtraction turns the matched preset's address into its index, so the pointer must lie
    // in the same array that date_presets returns; a match on the third preset gives 2.
    return DateTokenMatch{static_cast<std::size_t>(found->preset - presets.data()), found->count};
}

// An index out of range changes nothing. Redrawing is left to the caller, which notifies after the
// call.
void select_date_preset(DateValueState& state, std::size_t preset) {
    const auto presets = date_presets();
    if (preset >= presets.size()) return;
    state.text = date_preset_value(presets[preset]);
    // A preset that takes a count leaves the pop-up open, so the user can go on to adjust the
    // number with the stepper.
    if (!presets[preset].takes_count) close_popup(state);
}

bool step_date_value_count(DateValueState& state, int delta) {
    const auto match = date_token_match(state.text);
    if (!match || !match->count) return false;
    // Computed in signed 64 bits so that stepping down from 1 gives 0, which is clamped back to 1;
    // in the count's unsigned type a step below zero would wrap to a huge number.
    const std::int64_t next = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(*match->count) + delta, 1, kMaxPresetCount);
    // Already at the limit: the text stays as it is and false tells the caller that no redraw is
    // needed.
    if (next == static_cast<std::int64_t>(*match->count)) return false;
    state.text = query::expand_count_template(date_presets()[match->preset].token_template,
                                              static_cast<std::uint32_t>(next));
    return true;
}

void set_date_value_open(const ui::Entity<DateValueState>& state, bool open, bool range) {
    // Closing ignores range, so a caller that only closes may pass either value.
    if (!open) {
        state.update([](DateValueState& d, ui::EntityContext& cx) {
            close_popup(d);
            cx.notify();
        });
        return;
    }
    // Comes before the update below, which reads the state's calendar fields for the initial
    // selection.
    sync_date_value_calendar(state, range);
    // The state owns the calendar view and the view owns its callback; a strong handle in that
    // callback would form a cycle that keeps the state alive.
    auto weak = state.downgrade();
    state.update([&](DateValueState& d, ui::EntityContext& cx) {
        d.range_start.reset();
        const auto selected = to_calendar(range ? d.calendar.start : d.calendar.date);
        // Each opening creates a new calendar, so it starts from the current selection and the
        // current day rather than from where the last one was left.
        d.calendar_view = ui::make_entity<ui::Calendar>(
            selected, [weak](ui::CalendarDate day) { pick_day(weak, day); }, calendar_today());
        cx.notify();
    });
}

Element render_date_value_trigger(std::string id, const ui::Entity<DateValueState>& state,
                                  bool range, const std::optional<std::string>& message,
                                  const ui::Theme& theme) {
    auto weak = state.downgrade();
    return state.read([&](const DateValueState& d) {
        // Without a label the prompt is shown in the muted colour, so it does not look like a
        // chosen value.
        const auto label = date_value_label(d.text);
        auto button =
            Element::div()
                .id(id)
                .flex_row()
                .items_center()
                .w_full()
                .h(px(30))
                .px_(rems(0.5))
                .text_size(rems(0.875))
                .cursor(ui::CursorStyle::Pointer)
                .selected(d.open)
                .child(Element::text(label.value_or("Pick a date"))
                           .grow()
                           .truncate()
                           .text_color(label ? theme.color("text") : theme.color("muted_text")))
                .on_click([weak, range](const ui::ClickEvent&, ui::EventContext& ecx) {
                    // The state may have gone between rendering and the click.
                    auto s = weak.upgrade();
                    if (!s) return;
                    // Pressing the trigger of an open pop-up closes it.
                    const bool was_open = s.read([](const DateValueState& v) { return v.open; });
                    // The flag was read at the time of the click and not taken from the rendering,
                    // so the toggle acts on the current state.
                    set_date_value_open(s, !was_open, range);
                    // Focus moves only on opening, and to the same handle the pop-up is given
                    // below.
                    if (!was_open)
                        ecx.window().focus(s.read([](const DateValueState& v) { return v.focus; }));
                });
        // The overlay is part of the trigger only while the state is open. Its closing callback
        // passes false for range because closing does not use it.
        if (d.open)
            button.overlay(
                ui::popover(id + "-menu", date_value_menu(state, d, range, theme), d.focus, [weak] {
                    if (auto s = weak.upgrade()) set_date_value_open(s, false, false);
                }));
        auto column = Element::div()
                          .flex_col()
                          .w_full()
                          .gap(rems(0.25))
                          .child(value_trigger_box(theme, std::move(button), message.has_value()));
        // The error text and the box's danger border depend on the same message, so they appear
        // and disappear together.
        if (message)
            column.child(Element::text(*message)
                             .id(id + "-error")
                             .text_size(rems(0.875))
                             .text_color(theme.color("danger")));
        return column;
    });
}

}  // namespace zevadev::app
