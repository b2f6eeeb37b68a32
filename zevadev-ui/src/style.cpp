/*
 * Maps a time to a spin angle in degrees, by linear or eased progress through the period.
 */
#include "zevadev/ui/style.hpp"

#include <cmath>

namespace zevadev::ui {

double spin_turn_degrees(const Style& s, double now_ms) {
    if (s.spin_period_ms <= 0) return 0;
    double f = std::fmod(now_ms, s.spin_period_ms) / s.spin_period_ms;
    if (f < 0) f += 1;
    // Eased, f = 0.25 becomes 0.125, or 45 degrees.
    if (s.spin_eased) f = f < 0.5 ? 2 * f * f : 1 - (2 - 2 * f) * (2 - 2 * f) / 2;
    return f * 360.0;
}

}  // namespace zevadev::ui
