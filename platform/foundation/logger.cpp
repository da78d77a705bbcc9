#include "platform/foundation/logger.h"

#include "platform/foundation/printable_text.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace platform::foundation {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<LogCapture*>& captures() {
    static std::vector<LogCapture*> list;
    return list;
}

std::string renderArgument(const LogArgument& argument, std::string_view modifiers, char conversion) {
    bool isPublic = modifiers.find("public") != std::string_view::npos;
    bool isBool = modifiers.find("bool") != std::string_view::npos;
    if (conversion == 's') {
        if (!std::holds_alternative<std::string>(argument)) {
            return "<invalid>";
        }
        // Arguments are mostly texts from outside: none of them may forge a line or reach a terminal raw.
        return isPublic ? PrintableText::of(std::get<std::string>(argument)) : "<private>";
    }
    std::int64_t number = 0;
    if (auto* flag = std::get_if<bool>(&argument)) {
        number = *flag ? 1 : 0;
    } else if (auto* value = std::get_if<std::int64_t>(&argument)) {
        number = *value;
    } else {
        return "<invalid>";
    }
    if (isBool) {
        return number != 0 ? "true" : "false";
    }
    return std::to_string(number);
}

} // namespace

std::string_view toString(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::defaultLevel:
        return "default";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    return "default";
}

std::string renderLogMessage(std::string_view format, const std::vector<LogArgument>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        std::string_view modifiers;
        if (format[j] == '{') {
            size_t close = format.find('}', j);
            if (close == std::string_view::npos) {
                out += format.substr(i);
                break;
            }
            modifiers = format.substr(j + 1, close - j - 1);
            j = close + 1;
        }
        while (j < format.size() && (format[j] == 'l' || format[j] == 'z' || format[j] == 'h')) {
            ++j;
        }
        if (j >= format.size()) {
            out += format.substr(i);
            break;
        }
        char conversion = format[j];
        if (next < arguments.size()) {
            out += renderArgument(arguments[next++], modifiers, conversion == 'u' ? 'd' : conversion);
        } else {
            out += "<missing>";
        }
        i = j;
    }
    return out;
}

void Logger::write(LogLevel level, std::string message) const {
    LogRecord record{subsystem_, category_, level, std::move(message)};
    std::lock_guard lock(sinkMutex());
    std::fprintf(stderr, "[%s:%s] %.*s: %s\n", subsystem_.c_str(), category_.c_str(),
                 int(toString(level).size()), toString(level).data(), record.message.c_str());
    for (auto* capture : captures()) {
        capture->append(record);
    }
}

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

LogCapture::LogCapture() : state_(new State) {
    std::lock_guard lock(sinkMutex());
    captures().push_back(this);
}

LogCapture::~LogCapture() {
    {
        std::lock_guard lock(sinkMutex());
        auto& list = captures();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    delete state_;
}

void LogCapture::append(const LogRecord& record) {
    std::lock_guard lock(state_->mutex);
    state_->records.push_back(record);
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (auto& record : records()) {
        out.push_back(record.message);
    }
    return out;
}

bool LogCapture::contains(std::string_view message) const {
    auto all = messages();
    return std::find(all.begin(), all.end(), message) != all.end();
}

} // namespace platform::foundation
