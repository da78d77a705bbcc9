#pragma once

#include "drivekit/connected_system.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace drivekit {

// The connected systems in "systems.json" in the app-group container, and the names of the other
// per-system files there. Holds nothing: every call reads or writes the file anew. Only the
// application writes; every write replaces the file atomically.
class ConnectedSystems {
public:
    explicit ConnectedSystems(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const { return directory_; }

    // In file order; a missing or unreadable file is an empty list. A record whose domain identifier is
    // not one path component is left out (and logged).
    std::vector<ConnectedSystem> all() const;
    std::optional<ConnectedSystem> find(const std::string& domainId) const;
    // Drops every record of the system's domain and appends the system at the end; an unreadable file is
    // first kept as "systems.json.unreadable-" and the time (UTC), never written over. Throws
    // std::filesystem::filesystem_error when the folder or the file cannot be written, and DecodingError,
    // writing nothing, for a system that would not read back as itself.
    void save(const ConnectedSystem& system);
    // Drops every record of the domain, then deletes the domain's index file (quietly; only for a domain
    // identifier that is one path component). Throws like `save`.
    void remove(const std::string& domainId);

    std::filesystem::path indexFile(const std::string& domainId) const;
    std::filesystem::path refreshLock() const;

private:
    // Throws when the file exists but cannot be read or decoded.
    std::vector<ConnectedSystem> read() const;
    // The list before a save or removal; an unreadable file is first renamed aside (and logged).
    std::vector<ConnectedSystem> listToChange() const;
    void keepAside(const std::string& reason) const;
    void write(const std::vector<ConnectedSystem>& systems);
    std::filesystem::path file() const;

    std::filesystem::path directory_;
};

} // namespace drivekit
