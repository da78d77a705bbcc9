#pragma once

#include "drivekit/activity_entry.h"
#include "drivekit/provider_health.h"
#include "platform/foundation/instant.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace drivekit {

// The recent activity of all domains ("activity.json", newest first) and each domain's health
// ("health.json"), shared by the extension's processes and the application. Every read-modify-write runs
// under a blocking flock on "activity.lock", and every file is replaced whole, so readers need no lock.
// No operation fails: an unreadable file reads as empty, a failed write leaves the old file.
class ActivityLog {
public:
    static constexpr std::size_t capacity = 60;
    // Like entries closer together than this replace each other.
    static constexpr double coalesceSeconds = 60.0;

    // Touches nothing on disk.
    explicit ActivityLog(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }

    // The newest `limit` entries.
    std::vector<ActivityEntry> recent(std::size_t limit) const;
    // The modification time of "activity.json" to the nanosecond; none when it cannot be read.
    std::optional<platform::foundation::Instant> modified() const;
    // All fields absent when the domain has no record.
    ProviderHealth health(const std::string& domainId) const;
    // The same for each of the domains, from one reading of the file.
    std::map<std::string, ProviderHealth> health(const std::vector<std::string>& domainIds) const;

    void append(const ActivityEntry& entry) const;
    void forget(const std::string& domainId) const;
    // Leaves the file alone while the domain is healthy and its last OK is under 5 s old.
    void recordOk(const std::string& domainId, platform::foundation::Instant at) const;
    // Keeps the time a problem was first seen while the same problem repeats.
    void recordProblem(const std::string& domainId, ProviderHealth::Problem problem,
                       platform::foundation::Instant at) const;

private:
    template <typename Work>
    void underLock(Work&& work) const;
    template <typename Change>
    void changeHealth(const std::string& domainId, Change&& change) const;

    std::filesystem::path directory_;
};

} // namespace drivekit
