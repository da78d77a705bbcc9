#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform::foundation {

enum class LogLevel { debug, info, defaultLevel, error, fault };

std::string_view toString(LogLevel level);

// One argument of a log message. Texts are private unless the format marks them "public"; numbers
// and booleans are shown, as the system log does.
using LogArgument = std::variant<std::string, std::int64_t, bool>;

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

// Renders an os_log-style format: "%{public}s", "%s" (shown as "<private>"), "%{bool}d",
// "%{bool,public}d", "%d", "%ld", "%lld", "%%".
std::string renderLogMessage(std::string_view format, const std::vector<LogArgument>& arguments);

class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    template <typename... Args>
    void log(LogLevel level, std::string_view format, Args&&... args) const {
        write(level, renderLogMessage(format, {argument(std::forward<Args>(args))...}));
    }
    template <typename... Args>
    void debug(std::string_view format, Args&&... args) const {
        log(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(std::string_view format, Args&&... args) const {
        log(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void notice(std::string_view format, Args&&... args) const {
        log(LogLevel::defaultLevel, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(std::string_view format, Args&&... args) const {
        log(LogLevel::error, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void fault(std::string_view format, Args&&... args) const {
        log(LogLevel::fault, format, std::forward<Args>(args)...);
    }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    template <typename T>
    static LogArgument argument(T&& value) {
        using Plain = std::decay_t<T>;
        if constexpr (std::is_same_v<Plain, bool>) {
            return value;
        } else if constexpr (std::is_integral_v<Plain> || std::is_enum_v<Plain>) {
            return static_cast<std::int64_t>(value);
        } else {
            return std::string(std::string_view(value));
        }
    }
    void write(LogLevel level, std::string message) const;

    std::string subsystem_;
    std::string category_;
};

// Collects every record logged while it lives, for tests to read.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    bool contains(std::string_view message) const;

private:
    friend class Logger;
    void append(const LogRecord& record);
    struct State;
    State* state_;
};

} // namespace platform::foundation
