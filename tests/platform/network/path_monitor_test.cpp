#include "platform/appkit/child_process.h"
#include "platform/network/path_monitor.h"
#include "tests/platform/network/private_network.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using platform::network::Path;
using Status = Path::Status;
constexpr auto satisfied = Status::satisfied;
constexpr auto unsatisfied = Status::unsatisfied;

// The test's network namespace, changed with ip(8).
bool ip(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), IP_PROGRAM);
    return platform::appkit::runProgram(arguments);
}

void setIPv6(const std::string& interface, bool on) {
    std::ofstream("/proc/sys/net/ipv6/conf/" + interface + "/disable_ipv6") << (on ? "0" : "1");
}

class Watch {
public:
    Watch() {
        monitor.setPathUpdateHandler([this](const Path& path) {
            reports.push_back(path.status);
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        monitor.start();
    }
    // Waits until `count` reports arrived.
    bool reached(std::size_t count) {
        return QTest::qWaitFor([&] { return reports.size() >= count; }, 10000);
    }

    platform::network::PathMonitor monitor;
    std::vector<Status> reports;
    bool onMainThread = true;
};

class PathMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        if (privateNetworkRefusal) {
            GTEST_SKIP() << "no network namespace may be made here (" << *privateNetworkRefusal
                         << "), so the path monitor cannot be tested without touching the machine's network";
        }
        // Two ends of a virtual cable; this side gets an address, the other side's state is its carrier.
        ASSERT_TRUE(ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}));
        ASSERT_TRUE(ip({"address", "add", "10.9.0.1/24", "dev", "v0"}));
    }
    void TearDown() override {
        if (!privateNetworkRefusal) {
            ip({"link", "delete", "v0"});
            ip({"-4", "route", "flush", "table", "main"});
            ip({"-6", "route", "flush", "table", "main"});
        }
    }
};

TEST_F(PathMonitor, ReportsThePathAtStartAndOnceForEachChange) {
    // Without IPv6 on the cable, a lost carrier changes no route: only the link's own message tells.
    setIPv6("v0", false);
    setIPv6("v1", false);
    Watch watch;
    ASSERT_TRUE(watch.reached(1));
    EXPECT_EQ(watch.monitor.currentPath(), Path{unsatisfied});

    struct Step {
        std::vector<std::string> command;
        std::vector<Status> reportsAfter; // all reports so far
    };
    const Step steps[] = {
        {{"link", "set", "v0", "up"}, {unsatisfied}},
        {{"link", "set", "v1", "up"}, {unsatisfied}}, // up, but no default route
        {{"route", "add", "default", "via", "10.9.0.2", "dev", "v0"}, {unsatisfied, satisfied}},
        {{"route", "add", "10.20.0.0/16", "via", "10.9.0.2"}, {unsatisfied, satisfied}},
        {{"link", "set", "v1", "down"}, {unsatisfied, satisfied, unsatisfied}}, // carrier lost, route kept
        {{"link", "set", "v1", "up"}, {unsatisfied, satisfied, unsatisfied, satisfied}},
        {{"route", "delete", "default"}, {unsatisfied, satisfied, unsatisfied, satisfied, unsatisfied}},
        {{"route", "add", "default", "via", "10.9.0.2", "table", "100"},
         {unsatisfied, satisfied, unsatisfied, satisfied, unsatisfied}}, // not the main table
        {{"route", "add", "unreachable", "default"},
         {unsatisfied, satisfied, unsatisfied, satisfied, unsatisfied}}, // no interface to leave by
        {{"route", "add", "default", "via", "10.9.0.2", "dev", "v0", "metric", "10"},
         {unsatisfied, satisfied, unsatisfied, satisfied, unsatisfied, satisfied}},
        {{"link", "set", "v0", "down"},
         {unsatisfied, satisfied, unsatisfied, satisfied, unsatisfied, satisfied, unsatisfied}},
    };
    for (const auto& step : steps) {
        std::string text;
        for (const auto& word : step.command) {
            text += word + " ";
        }
        SCOPED_TRACE(text);
        ASSERT_TRUE(ip(step.command));
        ASSERT_TRUE(watch.reached(step.reportsAfter.size()));
        EXPECT_EQ(watch.reports, step.reportsAfter);
    }
    EXPECT_EQ(watch.monitor.currentPath(), Path{unsatisfied});
    EXPECT_TRUE(watch.onMainThread);
}

TEST_F(PathMonitor, AnIPv6DefaultRouteCountsAsWell) {
    ASSERT_TRUE(ip({"link", "set", "v0", "up"}));
    ASSERT_TRUE(ip({"link", "set", "v1", "up"}));
    Watch watch;
    ASSERT_TRUE(watch.reached(1));
    if (!ip({"-6", "route", "add", "default", "dev", "v0"})) {
        GTEST_SKIP() << "IPv6 is switched off here";
    }
    ASSERT_TRUE(watch.reached(2));
    EXPECT_EQ(watch.reports, (std::vector<Status>{unsatisfied, satisfied}));
    ASSERT_TRUE(ip({"-6", "route", "delete", "default", "dev", "v0"}));
    ASSERT_TRUE(watch.reached(3));
    EXPECT_EQ(watch.reports, (std::vector<Status>{unsatisfied, satisfied, unsatisfied}));
}

TEST_F(PathMonitor, ACancelledMonitorReportsNothingMore) {
    ASSERT_TRUE(ip({"link", "set", "v0", "up"}));
    ASSERT_TRUE(ip({"link", "set", "v1", "up"}));
    Watch cancelled;
    ASSERT_TRUE(cancelled.reached(1));
    cancelled.monitor.cancel();
    ASSERT_TRUE(ip({"route", "add", "default", "via", "10.9.0.2", "dev", "v0"}));

    // A monitor started after the change sees it; by then the cancelled one would have seen it too.
    Watch later;
    ASSERT_TRUE(later.reached(1));
    EXPECT_EQ(later.reports, std::vector<Status>{satisfied});
    QTest::qWait(0);
    EXPECT_EQ(cancelled.reports, std::vector<Status>{unsatisfied});
}

} // namespace
