/*
 * Two maps keyed by the exact method and path share one mutex: one holds queues that drain, the
 * other single answers that stay. Each method locks for its whole body, so a request on another
 * thread sees a change whole or not at all.
 */
#include "testserver/answer_script.h"

namespace testserver {

void AnswerScript::queue(const std::string& method, const std::string& path,
                         std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    auto& queue = queued_[{method, path}];
    for (auto& answer : answers) {
        queue.push_back(std::move(answer));
    }
}

void AnswerScript::standing(const std::string& method, const std::string& path, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    standing_[{method, path}] = std::move(answer);
}

void AnswerScript::clear() {
    std::lock_guard lock(mutex_);
    queued_.clear();
    standing_.clear();
}

std::optional<ScriptedAnswer> AnswerScript::next(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    Route route{method, path};
    if (auto queue = queued_.find(route); queue != queued_.end()) {
        ScriptedAnswer answer = std::move(queue->second.front());
        queue->second.pop_front();
        // An emptied queue is erased so that the next request for the route falls through to the
        // standing answer.
        if (queue->second.empty()) {
            queued_.erase(queue);
        }
        return answer;
    }
    if (auto answer = standing_.find(route); answer != standing_.end()) {
        return answer->second;
    }
    return std::nullopt;
}

} // namespace testserver
