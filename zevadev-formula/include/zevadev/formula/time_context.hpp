#pragma once

// The time context of date formulas: the workspace time zone and an optional fixed current
// time, installed per thread around an evaluation. Without one, dates with a time are read in
// UTC and the current time comes from the system clock.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "zevadev/model/time_zone.hpp"

namespace zevadev::formula {

struct FormulaTimeContext {
    model::TimeZone time_zone;  // UTC when default-constructed
    std::optional<std::int64_t> now_ms;
};

// The named zone of the tz database, or UTC for an unknown name or any case of "UTC".
FormulaTimeContext lookup_time_zone(std::string_view zone_name);

// The context installed on this thread, or null.
const FormulaTimeContext* current_formula_time_context() noexcept;

// Installs a context on this thread for its lifetime and restores the previous one after.
class FormulaTimeContextScope {
public:
    explicit FormulaTimeContextScope(const FormulaTimeContext& context) noexcept;
    ~FormulaTimeContextScope();
    FormulaTimeContextScope(const FormulaTimeContextScope&) = delete;
    FormulaTimeContextScope& operator=(const FormulaTimeContextScope&) = delete;

private:
    const FormulaTimeContext* previous_;
};

template <typename Work>
decltype(auto) with_formula_time_context(const FormulaTimeContext& context, Work&& work) {
    FormulaTimeContextScope scope(context);
    return std::forward<Work>(work)();
}

// The current time in UTC milliseconds (the context's fixed time when set), or nothing.
std::optional<std::int64_t> formula_now_ms();

}  // namespace zevadev::formula
