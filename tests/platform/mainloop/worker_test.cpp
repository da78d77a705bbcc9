#include "platform/mainloop/worker.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using platform::mainloop::onWorker;

struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Outcome {
    std::optional<std::string> value;
    std::optional<std::string> refused;
    QThread* resumedOn = nullptr;
    bool done = false;
};

template <typename Work>
QCoro::Task<> awaitInto(Outcome& outcome, Work work) {
    try {
        outcome.value = co_await onWorker(std::move(work));
    } catch (const Refused& refused) {
        outcome.refused = refused.what();
    }
    outcome.resumedOn = QThread::currentThread();
    outcome.done = true;
}

TEST(Worker, BlockingWorkRunsOffTheMainThreadAndResumesOnIt) {
    QThread* workedOn = nullptr;
    Outcome outcome;
    awaitInto(outcome, [&] {
        workedOn = QThread::currentThread();
        return std::string("answer");
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.done; }, 10000));
    EXPECT_EQ(outcome.value, "answer");
    EXPECT_NE(workedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(outcome.resumedOn, QCoreApplication::instance()->thread());
}

TEST(Worker, WhatTheWorkThrowsIsRethrownWithItsType) {
    Outcome outcome;
    awaitInto(outcome, []() -> std::string { throw Refused("drive_disabled"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.done; }, 10000));
    EXPECT_FALSE(outcome.value);
    EXPECT_EQ(outcome.refused, "drive_disabled");
    EXPECT_EQ(outcome.resumedOn, QCoreApplication::instance()->thread());
}

TEST(Worker, TheMainLoopKeepsRunningWhileWorkWaitsForIt) {
    std::atomic<bool> released = false;
    bool finished = false;
    // The work can end only after a main-thread timer has run, which a blocked main thread never would.
    QTimer::singleShot(0, [&] { released = true; });
    [](std::atomic<bool>& released, bool& finished) -> QCoro::Task<> {
        co_await onWorker([&] {
            while (!released) {
                QThread::msleep(1);
            }
        });
        finished = true;
    }(released, finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
}

} // namespace
