#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace platform::foundation {

// A growable pool of worker threads. A job never waits for a busy pool: when no worker is idle a new one
// starts (up to a generous cap), so a job may block on work that it hands to the pool itself. Workers
// beyond a small minimum end after they have been idle for a while.
class Tasks {
public:
    struct Configuration {
        std::size_t minimumWorkers = 2;
        std::size_t maximumWorkers = 512;
        std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
    };

    Tasks();
    explicit Tasks(Configuration configuration);
    // Runs every job already given, then joins the workers.
    ~Tasks();
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // Never destroyed, so jobs still running at exit never meet a dead pool.
    static Tasks& shared();

    // An exception that leaves the job is logged and dropped: there is no one to hand it to.
    void run(std::function<void()> job);

    // The future holds the result or the exception of `f`.
    template <typename F>
    auto async(F&& f) -> std::future<std::invoke_result_t<F>> {
        using Result = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
        auto future = task->get_future();
        run([task] { (*task)(); });
        return future;
    }

    std::size_t workerCount() const;

private:
    void startWorker();
    void work();
    std::vector<std::thread> takeFinished();

    const Configuration configuration_;
    mutable std::mutex mutex_;
    std::condition_variable jobQueued_;
    std::condition_variable workerEnded_;
    std::deque<std::function<void()>> queue_;
    std::unordered_map<std::thread::id, std::thread> workers_;
    std::vector<std::thread> finished_; // ended workers, joined by the next caller
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace platform::foundation
