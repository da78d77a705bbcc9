/*
 * Holds typed values in a map in memory and mirrors them to a JSON file. The constructor fills the
 * map once through load and decode; reads are answered from memory after that. A set, or the
 * removal of a key that is present, changes the map and then rewrites the whole file through
 * encode, with the mutex held throughout. Entries that decode cannot type never enter the map, so
 * the next successful save leaves them out of the file.
 */
#include "platform/foundation/user_defaults.h"

#include "platform/foundation/files.h"
#include "platform/foundation/iso8601.h"
#include "platform/foundation/logger.h"
#include "platform/foundation/user_folders.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shared by encode and decode. Dates already stored under another member name would no longer
// decode.
constexpr const char* dateMember = "date";

const Logger& log() {
    static const Logger logger("platform.foundation", "defaults");
    return logger;
}

// UTC with nine digits of fraction, so that an instant reads back exactly as it was stored.
std::string formatDate(Instant instant) {
    // Rounds down, not towards zero, so the fraction is never negative: a quarter second before
    // the epoch becomes second -1 plus 750000000 nanoseconds.
    auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    auto nanoseconds = (instant - seconds).count();
    auto whole = iso8601::format(seconds);
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanoseconds));
    // Relies on the formatted text ending in a one-character Z: it is cut off, the fraction goes
    // in its place and a Z follows. With 5 nanoseconds, "12:00:00Z" ends up as
    // "12:00:00.000000005Z".
    return whole.substr(0, whole.size() - 1) + fraction + "Z";
}

json encode(const UserDefaults::Value& value) {
    return std::visit(
        [](const auto& v) -> json {
            // JSON has no date type, so an instant is wrapped in an object with one member; the
            // other four types map to JSON's own.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Instant>) {
                return json{{dateMember, formatDate(v)}};
            } else {
                return v;
            }
        },
        value);
}

std::optional<UserDefaults::Value> decode(const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        return value.get<std::string>();
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::value_t::number_unsigned:
        // The reader gives every number without a sign as unsigned.
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            // 9223372036854775807 is the largest value kept. One more would not fit the signed
            // type, so the entry is dropped instead of turning negative.
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    case json::value_t::number_float:
        // A whole double such as 3.0 is written with its fraction, so it comes back here and not
        // as an integer.
        return value.get<double>();
    case json::value_t::object: {
        auto date = value.find(dateMember);
        // Only an object with exactly this one text member is a date; an extra member makes it
        // undecodable.
        if (value.size() != 1 || date == value.end() || !date->is_string()) {
            return std::nullopt;
        }
        auto instant = iso8601::parseFractional(date->get<std::string>());
        if (!instant) {
            return std::nullopt;
        }
        return *instant;
    }
    default:
        // Arrays and null have no typed form here.
        return std::nullopt;
    }
}

std::map<std::string, UserDefaults::Value, std::less<>> load(const std::optional<fs::path>& file) {
    std::map<std::string, UserDefaults::Value, std::less<>> values;
    if (!file) {
        return values;
    }
    try {
        auto text = files::readFileIfExists(*file);
        if (!text) {
            return values;
        }
        auto object = json::parse(*text);
        if (!object.is_object()) {
            return values;
        }
        for (const auto& [key, value] : object.items()) {
            // An entry that does not decode costs only its own key; the others still load.
            if (auto decoded = decode(value)) {
                values.emplace(key, std::move(*decoded));
            }
        }
    } catch (const std::exception&) {
        log().error("the user defaults could not be read; they start empty");
        // A failure halfway through the loop would otherwise leave some of the entries in the map.
        values.clear();
    }
    return values;
}

} // namespace

// file_ is declared before values_ and so is initialised first. load must read the member, since
// the parameter has been moved from by then.
UserDefaults::UserDefaults(std::optional<std::filesystem::path> file)
    : file_(std::move(file)), values_(load(file_)) {}

std::optional<fs::path> UserDefaults::standardFile() {
    try {
        return applicationConfigFolder() / fileName;
    } catch (const XdgFolderError&) {
        // Without a folder the defaults still work, but in memory only.
        return std::nullopt;
    }
}

UserDefaults& UserDefaults::standard() {
    static std::mutex mutex;
    // Replaced defaults stay alive: a caller may still hold a reference to them.
    static std::vector<std::unique_ptr<UserDefaults>> made;
    std::lock_guard lock(mutex);
    auto file = standardFile();
    // Only the newest instance is compared. Going from folder A to B and back to A makes a third
    // instance, which reads A's file again.
    if (made.empty() || made.back()->file() != file) {
        made.push_back(std::make_unique<UserDefaults>(file));
    }
    return *made.back();
}

std::optional<UserDefaults::Value> UserDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    // Copied out under the lock, so the caller's value does not depend on later changes.
    return found->second;
}

void UserDefaults::set(const std::string& key, Value value) {
    // Held across the file write too, so files are written in the order of the changes; readers
    // wait meanwhile.
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, std::move(value));
    save();
}

void UserDefaults::removeObject(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) {
        // Nothing changed, so the file is not rewritten.
        return;
    }
    values_.erase(found);
    save();
}

// The caller must hold mutex_: this walks values_ and does not lock by itself.
void UserDefaults::save() const {
    if (!file_) {
        return;
    }
    // Starts as an object, not null, so that an empty map is written as {}, which load accepts.
    json object = json::object();
    for (const auto& [key, value] : values_) {
        object[key] = encode(value);
    }
    try {
        files::createDirectories(file_->parent_path(), 0700);
        // dump belongs inside the try as well: it throws when a string is not valid UTF-8.
        files::atomicWrite(*file_, object.dump(2) + "\n", 0600);
    } catch (const std::exception&) {
        log().error("the user defaults could not be written");
    }
}

} // namespace platform::foundation
