#include "platform/fileprovider/host/signal_queue.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using platform::fileprovider::SignalQueue;

TEST(SignalQueue, SignalsDuringARunMakeOneMoreRun) {
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    bool firstRunMayEnd = false;
    SignalQueue queue([&] {
        std::unique_lock lock(mutex);
        runs += 1;
        changed.notify_all();
        changed.wait(lock, [&] { return firstRunMayEnd; });
    });

    queue.signal();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return runs == 1; }));
    }
    queue.signal();
    queue.signal();
    queue.signal();
    {
        std::lock_guard lock(mutex);
        firstRunMayEnd = true;
    }
    changed.notify_all();

    ASSERT_TRUE(queue.waitUntilIdle(20s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(runs, 2);
}

} // namespace
