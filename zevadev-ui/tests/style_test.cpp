// The spinning icon's angle: a linear turn keeps an even pace, an eased one starts and ends
// slowly and passes the half turn at half time, and every period starts again from upright.
#include "zevadev/ui/style.hpp"

#include <gtest/gtest.h>

namespace zevadev::ui {
namespace {

TEST(SpinTurn, LinearAndEasedTurnsOverOnePeriod) {
    Style linear;
    linear.spin_period_ms = 800;
    Style eased = linear;
    eased.spin_eased = true;
    struct Case {
        double now_ms;
        double linear_deg;
        double eased_deg;
    };
    const Case cases[] = {
        {0, 0, 0},         {200, 90, 45},    {400, 180, 180}, {600, 270, 315},
        {800, 0, 0},       {1000, 90, 45},   {80, 36, 7.2},   {720, 324, 352.8},
        {-200, 270, 315},  // a clock before its epoch still lands inside one turn
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(spin_turn_degrees(linear, c.now_ms), c.linear_deg, 1e-9) << c.now_ms;
        EXPECT_NEAR(spin_turn_degrees(eased, c.now_ms), c.eased_deg, 1e-9) << c.now_ms;
    }
    EXPECT_EQ(spin_turn_degrees(Style{}, 500), 0) << "a style that does not spin stays upright";
}

}  // namespace
}  // namespace zevadev::ui
