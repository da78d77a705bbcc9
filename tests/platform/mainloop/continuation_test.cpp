#include "platform/mainloop/continuation.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using platform::mainloop::Continuation;
using platform::mainloop::withContinuation;

struct Cancelled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `wait` on a worker thread while the main loop turns, and answers what the worker got.
template <typename Wait>
std::string onAWorker(Wait wait) {
    std::string result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        try {
            result = wait();
        } catch (const Cancelled& cancelled) {
            result = std::string("cancelled: ") + cancelled.what();
        }
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    return result;
}

TEST(MainThreadContinuation, AWorkerWaitsForWhatTheMainThreadAnswersLater) {
    QThread* bodyRanOn = nullptr;
    auto result = onAWorker([&] {
        return withContinuation<std::string>([&](Continuation<std::string> continuation) {
            bodyRanOn = QThread::currentThread();
            QTimer::singleShot(0, [continuation] { continuation.resume(std::string("callback")); });
        });
    });
    EXPECT_EQ(result, "callback");
    EXPECT_EQ(bodyRanOn, QCoreApplication::instance()->thread());
}

TEST(MainThreadContinuation, OnlyTheFirstResumptionCounts) {
    std::vector<bool> accepted;
    auto result = onAWorker([&] {
        return withContinuation<std::string>([&](Continuation<std::string> continuation) {
            accepted.push_back(continuation.resume(std::string("first")));
            accepted.push_back(continuation.resume(std::string("second")));
            accepted.push_back(continuation.resume(std::make_exception_ptr(Cancelled("late"))));
        });
    });
    EXPECT_EQ(result, "first");
    EXPECT_EQ(accepted, (std::vector<bool>{true, false, false}));
}

TEST(MainThreadContinuation, ErrorsReachTheWorkerWithTheirType) {
    EXPECT_EQ(onAWorker([] {
                  return withContinuation<std::string>([](Continuation<std::string> continuation) {
                      continuation.resume(std::make_exception_ptr(Cancelled("by the user")));
                  });
              }),
              "cancelled: by the user");
    EXPECT_EQ(onAWorker([] {
                  return withContinuation<std::string>(
                      [](Continuation<std::string>) { throw Cancelled("while starting"); });
              }),
              "cancelled: while starting");
}

TEST(MainThreadContinuation, TheMainThreadCannotWaitForItself) {
    EXPECT_THROW(withContinuation<std::string>([](Continuation<std::string>) {}), std::logic_error);
}

} // namespace
