#pragma once

#include "drivekit/activity_log.h"
#include "drivekit/collection_index.h"
#include "drivekit/connected_system.h"
#include "drivekit/drive_session.h"
#include "drivekit/sync_api.h"
#include "fileprovider/drive_item.h"
#include "platform/fileprovider/domain.h"
#include "platform/fileprovider/item_identifier.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/url_session.h"

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace extension {

// What every operation of one domain works with: the connected system, its sync API client, the
// domain's collection index, the token session and the shared activity log. Built once per extension
// object and shared by all its tasks.
class DomainContext {
public:
    // The user-info key under which a refusal's code reaches the framework.
    static constexpr const char* codeKey = "OVCode";

    // None when the bundle names no app group, the group has no container, or the domain's system is
    // not among the connected systems. Talks to no server and logs nothing.
    static std::shared_ptr<DomainContext> make(const platform::fileprovider::Domain& domain,
                                               const platform::foundation::Bundle& bundle);

    const drivekit::ConnectedSystem system;
    const std::shared_ptr<drivekit::DriveSession> session;
    const drivekit::SyncAPI api;
    const std::shared_ptr<drivekit::CollectionIndex> index;
    const drivekit::ActivityLog activity;

    // The item from the server, placed under the collection the index knows for it, else the one the
    // server names; throws noSuchItem when neither places it.
    DriveItem item(const platform::fileprovider::ItemIdentifier& identifier) const;
    // The children of a collection in the server's order, recorded in the index as its listing.
    std::vector<DriveItem> items(const std::string& collection, std::stop_token stop = {}) const;
    // Whether a listing of the collection (`items`) is under way: a change feed that meets it changed
    // cannot tell whether the listing saw that change.
    bool isBeingListed(const std::string& collection) const;
    // The children of a collection as the server lists them now ("root": the drive state's).
    std::vector<drivekit::DriveEntry> children(const std::string& collection,
                                               std::stop_token stop = {}) const;

    // Records the domain's health after a failure, by the kind of failure.
    void note(std::exception_ptr error) const;
    void recordOk() const;

    static std::exception_ptr fileProviderError(std::exception_ptr error);
    static std::exception_ptr downloadError(std::exception_ptr error);

    DomainContext(drivekit::ConnectedSystem system, std::shared_ptr<drivekit::DriveSession> session,
                  drivekit::SyncAPI api, std::shared_ptr<drivekit::CollectionIndex> index,
                  drivekit::ActivityLog activity);

private:
    mutable std::mutex listingMutex_;
    mutable std::multiset<std::string> listingsUnderWay_;

    DriveItem makeItem(drivekit::DriveEntry entry, std::string parent,
                       const std::set<std::string>& pinned) const;
};

} // namespace extension
