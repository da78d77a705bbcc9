#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::security {

enum class Accessibility { afterFirstUnlockThisDeviceOnly };

// Selects generic-password items. Without an access group, look-ups, updates and deletions match the
// items of every group, and an added item belongs to no group.
struct GenericPasswordQuery {
    std::string service;
    std::string account;
    std::optional<std::string> accessGroup;
};

struct GenericPasswordItem {
    std::string service;
    std::string account;
    std::optional<std::string> accessGroup;
    std::optional<Accessibility> accessibility;
    std::string data;

    bool operator==(const GenericPasswordItem&) const = default;
};

// The generic-password items of the user, shared by every process of the user. Items live in files
// (0600) in a private folder (0700), one file per service and account, each replaced atomically under
// an exclusive lock, so that two programs writing at once never lose each other's items. A damaged
// file holds no item and is replaced by the next write. Failures throw KeychainError.
class Keychain {
public:
    // The folder of `defaultFolder()`, resolved now.
    Keychain();
    explicit Keychain(std::filesystem::path folder);

    // "keychain" in the application's XDG data folder. Throws XdgFolderError when there is none.
    static std::filesystem::path defaultFolder();
    const std::filesystem::path& folder() const { return folder_; }

    // The first matching item, data included. Throws itemNotFound.
    GenericPasswordItem copyMatching(const GenericPasswordQuery& query) const;
    // Throws duplicateItem when an item of that service, account and group exists.
    void add(const GenericPasswordQuery& query, std::string_view data, Accessibility accessibility);
    // Replaces the data of every matching item; their other attributes stay. Throws itemNotFound.
    void update(const GenericPasswordQuery& query, std::string_view data);
    // Removes every matching item. Throws itemNotFound when there is none.
    void remove(const GenericPasswordQuery& query);

private:
    std::filesystem::path itemFile(const GenericPasswordQuery& query) const;
    std::filesystem::path lockFile() const;

    std::filesystem::path folder_;
};

} // namespace platform::security
