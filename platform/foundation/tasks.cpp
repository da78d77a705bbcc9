#include "platform/foundation/tasks.h"

#include "platform/foundation/logger.h"

#include <exception>
#include <system_error>
#include <utility>

namespace platform::foundation {

namespace {

const Logger& logger() {
    static const Logger instance("platform.foundation", "tasks");
    return instance;
}

void runJob(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& error) {
        logger().error("a task ended with an error: %{public}s", error.what());
    } catch (...) {
        logger().error("a task ended with an unknown error");
    }
}

void joinAll(std::vector<std::thread> threads) {
    for (auto& thread : threads) {
        thread.join();
    }
}

} // namespace

Tasks::Tasks() : Tasks(Configuration{}) {}

Tasks::Tasks(Configuration configuration) : configuration_(configuration) {}

Tasks::~Tasks() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    jobQueued_.notify_all();
    workerEnded_.wait(lock, [this] { return workers_.empty(); });
    auto finished = takeFinished();
    lock.unlock();
    joinAll(std::move(finished));
}

Tasks& Tasks::shared() {
    static Tasks* tasks = new Tasks();
    return *tasks;
}

void Tasks::run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_ && workers_.size() < configuration_.maximumWorkers) {
        startWorker();
    } else {
        jobQueued_.notify_one();
    }
    auto finished = takeFinished();
    lock.unlock();
    joinAll(std::move(finished));
}

std::size_t Tasks::workerCount() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void Tasks::startWorker() {
    try {
        std::thread worker([this] { work(); });
        auto id = worker.get_id();
        workers_.emplace(id, std::move(worker));
    } catch (const std::system_error&) {
        if (workers_.empty()) {
            queue_.pop_back();
            throw;
        }
        // The workers there are will get to the job.
        jobQueued_.notify_one();
    }
}

void Tasks::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (queue_.empty()) {
            if (stopping_) {
                break;
            }
            ++idle_;
            bool woken = jobQueued_.wait_for(lock, configuration_.idleTimeout,
                                             [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woken && workers_.size() > configuration_.minimumWorkers) {
                break;
            }
            continue;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        runJob(job);
        job = nullptr;
        lock.lock();
    }
    auto self = workers_.find(std::this_thread::get_id());
    finished_.push_back(std::move(self->second));
    workers_.erase(self);
    workerEnded_.notify_all();
}

std::vector<std::thread> Tasks::takeFinished() {
    return std::exchange(finished_, {});
}

} // namespace platform::foundation
