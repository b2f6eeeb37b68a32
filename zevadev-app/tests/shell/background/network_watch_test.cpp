/*
 * Checks how a change of network is noticed: route_probe finds the local address used towards a
 * target, and network_watch compares successive pairs of IPv4 and IPv6 results and reports through
 * a stop channel. The probe tests use real sockets, the watch tests play scripted pairs. The
 * channel steers both sides: report() runs its callback until the close, and the close ends the
 * watch.
 */
#include "shell/background/network_watch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zevadev::app {
namespace {

// inet_pton returns 1 only for a valid address, so a mistyped one in a test shows up as a failure
// here.
ProbeResult v4(const char* text) {
    ProbeAddress a;
    EXPECT_EQ(inet_pton(AF_INET, text, a.bytes.data()), 1);
    return a;
}
ProbeResult v6(const char* text) {
    ProbeAddress a;
    a.v6 = true;
    EXPECT_EQ(inet_pton(AF_INET6, text, a.bytes.data()), 1);
    return a;
}

TEST(RouteProbe, FindsTheLocalAddressOrNone) {
    // Port 0 leaves the choice of a local port to the system.
    EXPECT_EQ(route_probe("127.0.0.1:0", "127.0.0.1:9"), v4("127.0.0.1"));
    struct Case {
        const char* name;
        const char* bind;
        const char* target;
    };
    for (const Case c : {Case{"bind text", "localhost:0", "127.0.0.1:9"},
                         Case{"no port", "0.0.0.0", "127.0.0.1:9"},
                         Case{"port out of range", "0.0.0.0:70000", "127.0.0.1:9"},
                         Case{"target text", "0.0.0.0:0", "nowhere:9"},
                         Case{"families differ", "0.0.0.0:0", "[::1]:9"},
                         Case{"address not on this machine", "192.0.2.77:0", "127.0.0.1:9"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(route_probe(c.bind, c.target), std::nullopt);
    }
}

TEST(RouteProbe, PortsPlayNoPartInEquality) {
    // Two probes from fresh sockets get different ports yet the same result.
    EXPECT_EQ(route_probe("127.0.0.1:0", "127.0.0.1:9"), route_probe("127.0.0.1:0", "127.0.0.2:9"));
    // The mapped form contains the same IPv4 address, but the family is part of the value, so the
    // two differ.
    EXPECT_NE(v4("10.0.0.1"), v6("::ffff:10.0.0.1"));
}

// Plays a script of probe pairs, one per wake of the watch, and closes the channel at its end.
struct ScriptedWatch {
    std::vector<ProbePair> script;
    int reports = 0;

    int run() {
        StopChannel channel([this] { ++reports; });
        std::size_t next = 0;
        // The first pair is only the starting point: {home, cafe} gives one comparison that can
        // report. The zero wait keeps the run short.
        network_watch(
            channel,
            [&] {
                // Past the script nothing changes any more and the watch is told to stop.
                if (next == script.size()) {
                    channel.close();
                    // Repeating the last pair keeps the closing probe from counting as a change.
                    // It needs a script with at least one pair.
                    return script.back();
                }
                return script[next++];
            },
            std::chrono::milliseconds(0));
        return reports;
    }
};

TEST(NetworkWatch, ReportsChangesThatLeaveAnAddress) {
    const ProbePair home{v4("192.168.1.20"), v6("2001:db8:1::20")};
    const ProbePair cafe{v4("10.4.0.7"), v6("2001:db8:1::20")};
    const ProbePair offline{};
    const ProbePair no_v6_home{v4("192.168.1.20"), std::nullopt};
    const ProbePair no_v6_cafe{v4("10.4.0.7"), std::nullopt};
    struct Case {
        const char* name;
        std::vector<ProbePair> script;  // the first is the starting pair
        int reports;
    };
    // In the offline case, home to offline is silent, offline to offline is no change, and offline
    // to home reports once. One changed address of the pair is enough for a report.
    const std::vector<Case> cases = {
        {"unchanged", {home, home, home}, 0},
        {"new IPv4 network", {home, cafe}, 1},
        {"each change once", {home, cafe, cafe, home}, 2},
        {"going offline sends nothing, coming back sends one", {home, offline, offline, home}, 1},
        {"a machine without IPv6", {no_v6_home, no_v6_home, no_v6_cafe}, 1},
        {"only the IPv6 address moved", {home, {home.v4, v6("2001:db8:2::9")}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWatch watch{c.script};
        EXPECT_EQ(watch.run(), c.reports);
    }
}

TEST(NetworkWatch, NoReportAfterTheStopChannelCloses) {
    int reports = 0;
    auto channel = std::make_shared<StopChannel>([&] { ++reports; });
    channel->report();
    { NetworkWatchHandle handle(channel); }
    // The handle lived only for the block above; its end closed the channel, although the test
    // still holds a pointer to it.
    EXPECT_TRUE(channel->closed());
    channel->report();
    EXPECT_EQ(reports, 1);
    // A closed channel ends the watch at its first wait, without a report.
    network_watch(*channel, [] { return ProbePair{v4("10.0.0.1"), std::nullopt}; });
    EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace zevadev::app
