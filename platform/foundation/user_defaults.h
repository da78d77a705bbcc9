#pragma once

#include "platform/foundation/instant.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::foundation {

// The application's user defaults: typed values by key, kept in one JSON file that is replaced
// atomically (0600, in a 0700 folder) after every change. An instant is stored as a typed date, so a
// text, number or flag under the same key never reads as one. A missing or damaged file reads as no
// values; a change that cannot be written still holds in this process. Safe to use from any thread.
class UserDefaults {
public:
    using Value = std::variant<std::string, std::int64_t, double, bool, Instant>;

    static constexpr const char* fileName = "defaults.json";

    // Values kept in `file`; none keeps them in memory only.
    explicit UserDefaults(std::optional<std::filesystem::path> file);

    // $XDG_CONFIG_HOME/<application folder>/defaults.json. A test that points XDG_CONFIG_HOME
    // elsewhere gets the defaults of that folder at its next call.
    static UserDefaults& standard();
    static std::optional<std::filesystem::path> standardFile();

    const std::optional<std::filesystem::path>& file() const { return file_; }

    std::optional<Value> object(std::string_view key) const;

    // None when the key is absent or holds a value of another type.
    template <typename T>
    std::optional<T> get(std::string_view key) const {
        auto value = object(key);
        if (!value || !std::holds_alternative<T>(*value)) {
            return std::nullopt;
        }
        return std::get<T>(*value);
    }

    void set(const std::string& key, Value value);
    void removeObject(std::string_view key);

private:
    void save() const;

    const std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;
    std::map<std::string, Value, std::less<>> values_;
};

} // namespace platform::foundation
