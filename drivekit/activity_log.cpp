/*
 * Keeps recent activity and each domain's provider health in two JSON files within one directory.
 * A change goes through underLock, which holds a file lock while the file is read whole, edited in
 * memory and written back through atomicWrite. Plain reads take no lock. File errors do not reach
 * the callers: what cannot be read counts as empty, and a failed write is dropped. The object
 * holds nothing but the directory, so each call sees what other processes have written.
 */
#include "drivekit/activity_log.h"

#include "drivekit/json.h"
#include "platform/foundation/file_lock.h"
#include "platform/foundation/files.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <sys/stat.h>

namespace drivekit {
namespace {

namespace files = platform::foundation::files;
using platform::foundation::Instant;
using HealthMap = std::map<std::string, ProviderHealth>;

constexpr const char* activityFile = "activity.json";
constexpr const char* healthFile = "health.json";
// One lock serves both files, so forget can change them together.
constexpr const char* lockFile = "activity.lock";
// While a domain stays healthy, its record is rewritten no more often than this.
constexpr std::chrono::seconds okRewriteInterval{5};

// Missing, unreadable and undecodable files all read as nothing.
std::optional<nlohmann::json> readJson(const std::filesystem::path& file) {
    try {
        auto bytes = files::readFileIfExists(file);
        if (!bytes) {
            return std::nullopt;
        }
        return Json::parse(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<ActivityEntry> readEntries(const std::filesystem::path& file) {
    auto value = readJson(file);
    if (!value) {
        return {};
    }
    try {
        // A single entry that fails to decode makes the whole list read as empty.
        return JsonReader(*value).array(
            [](const JsonReader& element) { return ActivityEntry::decode(element); });
    } catch (const DecodingError&) {
        return {};
    }
}

HealthMap readHealth(const std::filesystem::path& file) {
    auto value = readJson(file);
    // The shape is checked first because items() would also walk an array, using its indexes as if
    // they were domain ids.
    if (!value || !value->is_object()) {
        return {};
    }
    try {
        HealthMap health;
        JsonReader reader(*value);
        for (const auto& [domainId, record] : value->items()) {
            health.emplace(domainId, ProviderHealth::decode(reader.member(domainId)));
        }
        return health;
    } catch (const DecodingError&) {
        return {};
    }
}

void createFolder(const std::filesystem::path& folder) {
    try {
        // A failure is left for the step that follows, which needs the folder and handles its own
        // errors.
        files::createDirectories(folder);
    } catch (const std::exception&) {
    }
}

void writeJson(const std::filesystem::path& file, const nlohmann::json& value) {
    createFolder(file.parent_path());
    try {
        files::atomicWrite(file, Json::serialize(value));
    } catch (const std::exception&) {
    }
}

void writeEntries(const std::filesystem::path& file, const std::vector<ActivityEntry>& entries) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : entries) {
        out.push_back(entry.encode());
    }
    writeJson(file, out);
}

void writeHealth(const std::filesystem::path& file, const HealthMap& health) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [domainId, record] : health) {
        out[domainId] = record.encode();
    }
    writeJson(file, out);
}

// Decides whether a new entry replaces an old one: same key, domain and kind, and close in time.
// Entries without a key are never alike, so two refused new files both stay in the log.
bool isLike(const ActivityEntry& existing, const ActivityEntry& added) {
    if (!existing.key || !added.key || *existing.key != *added.key) {
        return false;
    }
    if (existing.domainId != added.domainId || existing.kind != added.kind) {
        return false;
    }
    using platform::foundation::saturatingDifference;
    // The earlier time is taken from the later, so the distance is right even when entries arrive
    // out of order. Entries exactly coalesceSeconds apart stay separate.
    auto apart = existing.at > added.at ? saturatingDifference(existing.at, added.at)
                                        : saturatingDifference(added.at, existing.at);
    return apart < std::chrono::duration<double>(ActivityLog::coalesceSeconds);
}

} // namespace

ActivityLog::ActivityLog(std::filesystem::path directory) : directory_(std::move(directory)) {}

template <typename Work>
void ActivityLog::underLock(Work&& work) const {
    // The lock file lives in this folder, so the folder has to exist before the lock is taken.
    createFolder(directory_);
    std::optional<platform::foundation::FileLock> lock;
    try {
        lock = platform::foundation::FileLock::acquire(directory_ / lockFile);
    } catch (const std::exception&) {
        // Unlocked, the write may race another process; skipped, it would be lost for certain.
    }
    // The lock object lives until the function returns, so it covers the whole read, edit and
    // write.
    work();
}

std::vector<ActivityEntry> ActivityLog::recent(std::size_t limit) const {
    auto entries = readEntries(directory_ / activityFile);
    if (entries.size() > limit) {
        // append puts new entries at the front, so cutting the tail keeps the latest ones.
        entries.erase(entries.begin() + std::ptrdiff_t(limit), entries.end());
    }
    return entries;
}

std::optional<Instant> ActivityLog::modified() const {
    struct stat info {};
    // Only the activity file is looked at, so a change in health does not move this time. A file
    // that cannot be examined gives no time at all.
    if (::stat((directory_ / activityFile).c_str(), &info) != 0) {
        return std::nullopt;
    }
    return Instant(std::chrono::seconds(info.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

ProviderHealth ActivityLog::health(const std::string& domainId) const {
    auto health = readHealth(directory_ / healthFile);
    auto found = health.find(domainId);
    // A domain without a record gets a default one, not an error.
    return found == health.end() ? ProviderHealth{} : found->second;
}

HealthMap ActivityLog::health(const std::vector<std::string>& domainIds) const {
    auto health = readHealth(directory_ / healthFile);
    HealthMap records;
    for (const auto& domainId : domainIds) {
        auto found = health.find(domainId);
        // Each requested domain appears in the result, known or not, and the file is read once for
        // them all.
        records[domainId] = found == health.end() ? ProviderHealth{} : found->second;
    }
    return records;
}

void ActivityLog::append(const ActivityEntry& entry) const {
    underLock([&] {
        auto file = directory_ / activityFile;
        auto entries = readEntries(file);
        // Like entries go before the new one is inserted, so it takes their place at the front.
        // The next comparison is with its time: of three like entries, each within the window of
        // the one before, only the last remains.
        std::erase_if(entries, [&](const ActivityEntry& existing) { return isLike(existing, entry); });
        entries.insert(entries.begin(), entry);
        if (entries.size() > capacity) {
            // The entries at the end were added longest ago, so they are the ones dropped.
            entries.erase(entries.begin() + capacity, entries.end());
        }
        writeEntries(file, entries);
    });
}

void ActivityLog::forget(const std::string& domainId) const {
    underLock([&] {
        auto file = directory_ / activityFile;
        auto entries = readEntries(file);
        std::erase_if(entries, [&](const ActivityEntry& existing) { return existing.domainId == domainId; });
        writeEntries(file, entries);

        // Still under the same lock, so no other lock holder can write between the two updates.
        auto healthPath = directory_ / healthFile;
        auto health = readHealth(healthPath);
        health.erase(domainId);
        writeHealth(healthPath, health);
    });
}

// Hands a copy of the domain's record to the change, starting from a default record for a new
// domain. The file is written only if the change returns true, so a false leaves it untouched.
template <typename Change>
void ActivityLog::changeHealth(const std::string& domainId, Change&& change) const {
    underLock([&] {
        auto file = directory_ / healthFile;
        auto health = readHealth(file);
        auto record = health[domainId];
        if (change(record)) {
            health[domainId] = record;
            writeHealth(file, health);
        }
    });
}

void ActivityLog::recordOk(const std::string& domainId, Instant at) const {
    changeHealth(domainId, [&](ProviderHealth& record) {
        // With the last success at second 10, one at second 13 is skipped and one at second 15 is
        // written. A standing problem lifts the limit, so recovery is recorded at once.
        if (record.lastOkAt &&
            platform::foundation::saturatingDifference(at, *record.lastOkAt) < okRewriteInterval &&
            !record.problem) {
            return false;
        }
        // The whole record is replaced, which also clears the problem and its time.
        record = ProviderHealth{at, std::nullopt, std::nullopt};
        return true;
    });
}

void ActivityLog::recordProblem(const std::string& domainId, ProviderHealth::Problem problem,
                                Instant at) const {
    changeHealth(domainId, [&](ProviderHealth& record) {
        // A repeat of the same problem writes nothing, so problemAt keeps the time it was first
        // seen. A different problem replaces both, and lastOkAt is kept either way.
        if (record.problem == problem) {
            return false;
        }
        record.problem = problem;
        record.problemAt = at;
        return true;
    });
}

} // namespace drivekit
