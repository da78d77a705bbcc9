#include "platform/foundation/logger.h"
#include "platform/foundation/tasks.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>

namespace platform::foundation {
namespace {

using namespace std::chrono_literals;

TEST(Tasks, GrowsSoThatEveryBlockedJobRunsAtOnce) {
    // Every job waits until all of them have started: a pool of fixed size would never finish.
    constexpr int jobs = 64;
    Tasks tasks(Tasks::Configuration{.minimumWorkers = 1});
    std::latch allStarted(jobs);
    std::latch allDone(jobs);
    for (int i = 0; i < jobs; ++i) {
        tasks.run([&] {
            allStarted.arrive_and_wait();
            allDone.count_down();
        });
    }
    allDone.wait();
    EXPECT_GE(tasks.workerCount(), std::size_t(jobs));
}

TEST(Tasks, JobMayWaitForWorkItHandsToThePool) {
    Tasks tasks(Tasks::Configuration{.minimumWorkers = 1});
    std::function<int(int)> depth = [&](int level) -> int {
        if (level == 0) {
            return 0;
        }
        return 1 + tasks.async([&, level] { return depth(level - 1); }).get();
    };
    EXPECT_EQ(tasks.async([&] { return depth(20); }).get(), 20);
}

TEST(Tasks, AsyncHandsBackTheResultOrTheException) {
    Tasks tasks;
    EXPECT_EQ(tasks.async([] { return std::string("result"); }).get(), "result");

    std::atomic<bool> ran = false;
    tasks.async([&] { ran = true; }).get();
    EXPECT_TRUE(ran);

    auto failing = tasks.async([]() -> int { throw std::invalid_argument("bad argument"); });
    try {
        failing.get();
        FAIL() << "the exception of the job was lost";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "bad argument");
    }
}

TEST(Tasks, MoveOnlyJobsAreAccepted) {
    Tasks tasks;
    auto owned = std::make_unique<int>(7);
    EXPECT_EQ(tasks.async([value = std::move(owned)] { return *value * 6; }).get(), 42);
}

TEST(Tasks, ExceptionOfAFireAndForgetJobIsLoggedAndThePoolGoesOn) {
    LogCapture capture;
    Tasks tasks(Tasks::Configuration{.minimumWorkers = 1, .maximumWorkers = 1});
    tasks.run([] { throw std::runtime_error("disk on fire"); });
    EXPECT_EQ(tasks.async([] { return 5; }).get(), 5);
    EXPECT_TRUE(capture.contains("a task ended with an error: disk on fire"));
}

TEST(Tasks, IdleWorkersEndDownToTheMinimum) {
    Tasks tasks(Tasks::Configuration{.minimumWorkers = 2, .idleTimeout = 5ms});
    constexpr int jobs = 12;
    std::latch allStarted(jobs);
    std::latch release(1);
    std::vector<std::future<void>> futures;
    for (int i = 0; i < jobs; ++i) {
        futures.push_back(tasks.async([&] {
            allStarted.count_down();
            release.wait();
        }));
    }
    allStarted.wait();
    EXPECT_GE(tasks.workerCount(), std::size_t(jobs));
    release.count_down();
    for (auto& future : futures) {
        future.get();
    }
    // Waits for the workers to notice that they are idle; the deadline only stops a broken pool from hanging.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (tasks.workerCount() > 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(tasks.workerCount(), 2u);
    EXPECT_EQ(tasks.async([] { return 1; }).get(), 1);
}

TEST(Tasks, DestructorRunsEveryQueuedJobThenJoins) {
    std::atomic<int> done = 0;
    {
        Tasks tasks(Tasks::Configuration{.minimumWorkers = 1, .maximumWorkers = 2});
        for (int i = 0; i < 200; ++i) {
            tasks.run([&] { ++done; });
        }
    }
    EXPECT_EQ(done, 200);
}

} // namespace
} // namespace platform::foundation
