#pragma once

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>

namespace platform::mainloop {

// The one answer of a piece of main-thread work to a worker that waits for it. Only the first
// resumption counts; later ones change nothing and answer false. Copies share the answer.
template <typename T>
class Continuation {
public:
    Continuation() : state_(std::make_shared<State>()) {}

    bool resume(T value) const { return settle(std::move(value)); }
    bool resume(std::exception_ptr error) const { return settle(std::move(error)); }

    // Blocks until the first resumption, then answers its value or throws its error.
    T wait() const {
        std::unique_lock lock(state_->mutex);
        state_->settled.wait(lock, [this] { return state_->answer.has_value(); });
        if (auto* error = std::get_if<std::exception_ptr>(&*state_->answer)) {
            std::rethrow_exception(*error);
        }
        return std::get<T>(*state_->answer);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<std::variant<T, std::exception_ptr>> answer;
    };

    template <typename Answer>
    bool settle(Answer answer) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->answer) {
                return false;
            }
            state_->answer.emplace(std::move(answer));
        }
        state_->settled.notify_all();
        return true;
    }

    std::shared_ptr<State> state_;
};

// Runs `body` on the main thread with a continuation and blocks the calling worker until the
// continuation is resumed, by `body` or later by whatever `body` started there (a window, a session).
// What `body` throws resumes it with that error. Called on the main thread it would wait for itself, so
// that throws std::logic_error, as does a process without an application object.
template <typename T>
T withContinuation(std::function<void(Continuation<T>)> body) {
    auto* application = QCoreApplication::instance();
    if (application == nullptr) {
        throw std::logic_error("There is no main thread to run on without an application object.");
    }
    if (QThread::currentThread() == application->thread()) {
        throw std::logic_error("A continuation cannot be awaited on the main thread.");
    }
    Continuation<T> continuation;
    QMetaObject::invokeMethod(
        application,
        [body = std::move(body), continuation] {
            try {
                body(continuation);
            } catch (...) {
                continuation.resume(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    return continuation.wait();
}

} // namespace platform::mainloop
