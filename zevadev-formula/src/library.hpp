/*
 * Declares the functions the table's rows refer to, in two families with one signature each. An
 * eval_ function takes argument values and returns a value or an error, while an sql_ function
 * takes argument strings and returns a string or nothing. Because the signatures are uniform, the
 * compiler cannot check how many arguments a formula passes or of what type. The families do not
 * pair up completely: eval_dateadd has no sql_ partner here, and sql_first_nonblank has no eval_
 * one. Several date evaluators also read the thread's time context, so their result depends on
 * more than args.
 */
#pragma once

// Evaluators and SQL emitters of the function library, referenced by the function table.

#include <optional>
#include <span>
#include <string>

#include "zevadev/formula/value.hpp"

namespace zevadev::formula::library {

EvalResult eval_abs(std::span<const FormulaValue> args);
EvalResult eval_and(std::span<const FormulaValue> args);
EvalResult eval_average(std::span<const FormulaValue> args);
EvalResult eval_blank(std::span<const FormulaValue> args);
EvalResult eval_ceiling(std::span<const FormulaValue> args);
// Takes the text and an optional boolean that also removes symbols; the result is null when
// nothing is left.
EvalResult eval_clean_text(std::span<const FormulaValue> args);
EvalResult eval_coalesce(std::span<const FormulaValue> args);
// Like the other one-argument cleaners, gives null and not an empty text when there is no answer.
EvalResult eval_company_name(std::span<const FormulaValue> args);
EvalResult eval_concat(std::span<const FormulaValue> args);
EvalResult eval_contains(std::span<const FormulaValue> args);
EvalResult eval_country(std::span<const FormulaValue> args);
// The arguments are date, count and unit, in that order. Days and longer units follow the local
// calendar, so the result can depend on the installed time zone.
EvalResult eval_dateadd(std::span<const FormulaValue> args);
// The later date comes first, and swapping the dates flips the sign. For days and longer units the
// result is null when one date is read in UTC and the other in another zone.
EvalResult eval_datetime_diff(std::span<const FormulaValue> args);
// An unknown style is an error even when the date is blank, because the style is checked first.
EvalResult eval_datetime_format(std::span<const FormulaValue> args);
// Gives the first local midnight of the period as a date; eval_period names the same period as
// text.
EvalResult eval_datetrunc(std::span<const FormulaValue> args);
// Read in the context's zone unless the value is date-only, so one instant can give different days
// under different contexts.
EvalResult eval_day(std::span<const FormulaValue> args);
EvalResult eval_domain(std::span<const FormulaValue> args);
EvalResult eval_empty_if(std::span<const FormulaValue> args);
EvalResult eval_find(std::span<const FormulaValue> args);
EvalResult eval_first_name(std::span<const FormulaValue> args);
EvalResult eval_floor(std::span<const FormulaValue> args);
EvalResult eval_has_run(std::span<const FormulaValue> args);
EvalResult eval_int(std::span<const FormulaValue> args);
// Strict comparison: equal dates give false here and in eval_is_before, and a date that cannot be
// read gives null.
EvalResult eval_is_after(std::span<const FormulaValue> args);
EvalResult eval_is_before(std::span<const FormulaValue> args);
// Has three outcomes, as does eval_is_role_email: null for a blank, otherwise true or false.
EvalResult eval_is_free_email(std::span<const FormulaValue> args);
EvalResult eval_is_role_email(std::span<const FormulaValue> args);
EvalResult eval_isblank(std::span<const FormulaValue> args);
EvalResult eval_json_count(std::span<const FormulaValue> args);
EvalResult eval_json_join(std::span<const FormulaValue> args);
EvalResult eval_last_name(std::span<const FormulaValue> args);
EvalResult eval_left(std::span<const FormulaValue> args);
EvalResult eval_len(std::span<const FormulaValue> args);
EvalResult eval_linkedin_url(std::span<const FormulaValue> args);
EvalResult eval_log(std::span<const FormulaValue> args);
EvalResult eval_lower(std::span<const FormulaValue> args);
EvalResult eval_max(std::span<const FormulaValue> args);
EvalResult eval_mid(std::span<const FormulaValue> args);
EvalResult eval_min(std::span<const FormulaValue> args);
EvalResult eval_mod(std::span<const FormulaValue> args);
EvalResult eval_month(std::span<const FormulaValue> args);
EvalResult eval_not(std::span<const FormulaValue> args);
// Repeated calls agree only when the installed context fixes the time.
EvalResult eval_now(std::span<const FormulaValue> args);
EvalResult eval_or(std::span<const FormulaValue> args);
// The text takes its form from the unit, such as 2024, 2024-Q3, 2024-08, 2024-W05 or 2024-08-09.
EvalResult eval_period(std::span<const FormulaValue> args);
EvalResult eval_person_name(std::span<const FormulaValue> args);
EvalResult eval_power(std::span<const FormulaValue> args);
EvalResult eval_quarter(std::span<const FormulaValue> args);
EvalResult eval_regex_extract(std::span<const FormulaValue> args);
EvalResult eval_regex_match(std::span<const FormulaValue> args);
EvalResult eval_regex_replace(std::span<const FormulaValue> args);
EvalResult eval_right(std::span<const FormulaValue> args);
EvalResult eval_round(std::span<const FormulaValue> args);
EvalResult eval_rounddown(std::span<const FormulaValue> args);
EvalResult eval_roundup(std::span<const FormulaValue> args);
EvalResult eval_run_state(std::span<const FormulaValue> args);
EvalResult eval_search(std::span<const FormulaValue> args);
EvalResult eval_sqrt(std::span<const FormulaValue> args);
EvalResult eval_starts_with(std::span<const FormulaValue> args);
EvalResult eval_substitute(std::span<const FormulaValue> args);
EvalResult eval_sum(std::span<const FormulaValue> args);
EvalResult eval_switch(std::span<const FormulaValue> args);
EvalResult eval_title_department(std::span<const FormulaValue> args);
EvalResult eval_title_seniority(std::span<const FormulaValue> args);
// The day is that of the context's zone, returned as a date-only value.
EvalResult eval_today(std::span<const FormulaValue> args);
EvalResult eval_trim(std::span<const FormulaValue> args);
EvalResult eval_upper(std::span<const FormulaValue> args);
EvalResult eval_us_state(std::span<const FormulaValue> args);
// Gives the ISO week number alone, so 1 January 2021 gives 53; eval_period adds the year that week
// belongs to.
EvalResult eval_week(std::span<const FormulaValue> args);
EvalResult eval_year(std::span<const FormulaValue> args);

// From here on the arguments are strings and not values, and the optional lets an emitter return
// nothing.
std::optional<std::string> sql_abs(std::span<const std::string> args);
std::optional<std::string> sql_and(std::span<const std::string> args);
std::optional<std::string> sql_average(std::span<const std::string> args);
std::optional<std::string> sql_ceiling(std::span<const std::string> args);
std::optional<std::string> sql_coalesce(std::span<const std::string> args);
std::optional<std::string> sql_concat(std::span<const std::string> args);
std::optional<std::string> sql_contains(std::span<const std::string> args);
std::optional<std::string> sql_datetrunc(std::span<const std::string> args);
std::optional<std::string> sql_day(std::span<const std::string> args);
std::optional<std::string> sql_first_nonblank(std::span<const std::string> args);
std::optional<std::string> sql_floor(std::span<const std::string> args);
std::optional<std::string> sql_isblank(std::span<const std::string> args);
std::optional<std::string> sql_len(std::span<const std::string> args);
std::optional<std::string> sql_lower(std::span<const std::string> args);
std::optional<std::string> sql_max(std::span<const std::string> args);
std::optional<std::string> sql_min(std::span<const std::string> args);
std::optional<std::string> sql_month(std::span<const std::string> args);
std::optional<std::string> sql_not(std::span<const std::string> args);
std::optional<std::string> sql_or(std::span<const std::string> args);
std::optional<std::string> sql_period(std::span<const std::string> args);
std::optional<std::string> sql_quarter(std::span<const std::string> args);
std::optional<std::string> sql_round(std::span<const std::string> args);
std::optional<std::string> sql_starts_with(std::span<const std::string> args);
std::optional<std::string> sql_sum(std::span<const std::string> args);
std::optional<std::string> sql_trim(std::span<const std::string> args);
std::optional<std::string> sql_upper(std::span<const std::string> args);
std::optional<std::string> sql_week(std::span<const std::string> args);
std::optional<std::string> sql_year(std::span<const std::string> args);

}  // namespace zevadev::formula::library
