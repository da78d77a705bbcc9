#include "platform/mainloop/manual_timer_factory.h"
#include "platform/mainloop/timer.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace platform::mainloop;
using namespace std::chrono_literals;

TEST(TimerFactory, QtTimersFireOnTheEventLoopUntilInvalidated) {
    QtTimerFactory factory;
    int repeatingFired = 0, onceFired = 0;
    auto repeating = factory.scheduledTimer(5ms, true, [&] { ++repeatingFired; });
    auto once = factory.scheduledTimer(1ms, false, [&] { ++onceFired; });
    EXPECT_EQ(repeating->interval(), 5ms);
    EXPECT_TRUE(repeating->repeats());
    EXPECT_FALSE(once->repeats());
    EXPECT_EQ(repeatingFired + onceFired, 0) << "nothing fires before the event loop runs";

    ASSERT_TRUE(QTest::qWaitFor([&] { return repeatingFired >= 3 && onceFired >= 1; }, 10000));
    EXPECT_EQ(onceFired, 1);
    EXPECT_FALSE(once->isValid());
    EXPECT_TRUE(repeating->isValid());
    repeating->invalidate();
    EXPECT_FALSE(repeating->isValid());
}

TEST(TimerFactory, ADroppedQtTimerNeverFires) {
    QtTimerFactory factory;
    bool keptFired = false, droppedFired = false;
    auto kept = factory.scheduledTimer(0ms, false, [&] { keptFired = true; });
    factory.scheduledTimer(0ms, false, [&] { droppedFired = true; }).reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keptFired; }, 10000));
    EXPECT_FALSE(droppedFired);
}

TEST(TimerFactory, ManualTimersFireOnlyWhenATestFiresThem) {
    ManualTimerFactory factory;
    int polls = 0, refreshes = 0, checks = 0;
    auto poll = factory.scheduledTimer(30000ms, true, [&] { ++polls; });
    auto live = factory.scheduledTimer(1500ms, true, [&] { ++refreshes; });
    auto update = factory.scheduledTimer(21600000ms, false, [&] { ++checks; });

    auto timers = factory.timers();
    ASSERT_EQ(timers.size(), 3u);
    EXPECT_EQ(timers[0].interval, 30000ms);
    EXPECT_EQ(timers[1].interval, 1500ms);
    EXPECT_TRUE(timers[1].repeats);
    EXPECT_FALSE(timers[2].repeats);

    EXPECT_EQ(factory.fireEvery(1500ms), 1u);
    EXPECT_TRUE(factory.fire(1));
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(polls, 0);

    EXPECT_TRUE(factory.fire(2));
    EXPECT_FALSE(factory.fire(2)) << "a timer that does not repeat fires once";
    EXPECT_FALSE(update->isValid());
    EXPECT_EQ(checks, 1);

    poll.reset();
    EXPECT_FALSE(factory.fire(0)) << "a dropped timer is no longer valid";
    EXPECT_FALSE(factory.timers()[0].valid);
    EXPECT_EQ(polls, 0);
    live->invalidate();
    EXPECT_EQ(factory.fireEvery(1500ms), 0u);
    EXPECT_THROW(factory.fire(3), std::out_of_range);
}

TEST(TimerFactory, ATimerMadeWhileFiringWaitsForTheNextFiring) {
    ManualTimerFactory factory;
    std::vector<std::unique_ptr<Timer>> made;
    int fired = 0;
    std::function<void()> block = [&] {
        ++fired;
        made.push_back(factory.scheduledTimer(1000ms, true, block));
    };
    made.push_back(factory.scheduledTimer(1000ms, true, block));
    EXPECT_EQ(factory.fireEvery(1000ms), 1u);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(factory.fireEvery(1000ms), 2u);
}

} // namespace
