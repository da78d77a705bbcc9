#pragma once

#include "testserver/scripted_answer.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace testserver {

// Scripted answers by method and raw path. Answers queued once are served first, in order; a standing
// answer serves every request after them until cleared.
class AnswerScript {
public:
    void queue(const std::string& method, const std::string& path, std::vector<ScriptedAnswer> answers);
    void standing(const std::string& method, const std::string& path, ScriptedAnswer answer);
    void clear();

    // Takes the next answer for the request, if any is scripted.
    std::optional<ScriptedAnswer> next(const std::string& method, const std::string& path);

private:
    using Route = std::pair<std::string, std::string>;

    mutable std::mutex mutex_;
    std::map<Route, std::deque<ScriptedAnswer>> queued_;
    std::map<Route, ScriptedAnswer> standing_;
};

} // namespace testserver
