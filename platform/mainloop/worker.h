#pragma once

#include "platform/foundation/tasks.h"

#include <QFuture>
#include <QPromise>
#include <exception>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <type_traits>

namespace platform::mainloop {

// Runs the blocking `work` on a worker of the shared task pool and resumes the awaiting coroutine on its
// own thread (the main thread for the model) with the result, or rethrows there what `work` threw, as
// it was thrown. The awaiting thread keeps running its event loop meanwhile.
template <typename F>
auto onWorker(F work) -> QCoro::Task<std::invoke_result_t<F&>> {
    using Result = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<Result>>();
    auto future = promise->future();
    promise->start();
    foundation::Tasks::shared().run([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
            } else {
                promise->addResult(work());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    co_return co_await future;
}

} // namespace platform::mainloop
