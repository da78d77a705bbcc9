#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::fileprovider {

// Runs a job on its own thread each time it is signalled. Signals that arrive while the job runs
// make one more run, however many there were.
class SignalQueue {
public:
    explicit SignalQueue(std::function<void()> job);
    // Lets a running job finish, then stops.
    ~SignalQueue();
    SignalQueue(const SignalQueue&) = delete;
    SignalQueue& operator=(const SignalQueue&) = delete;

    void signal();
    // True once no run is pending or running; false when the timeout passed first.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    void loop();

    std::function<void()> job_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform::fileprovider
