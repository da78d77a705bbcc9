#include "fileprovider/domain_context.h"

#include "drivekit/connected_systems.h"
#include "drivekit/drive_api_error.h"
#include "drivekit/group_keys.h"
#include "drivekit/keychain_token_store.h"
#include "drivekit/sign_in.h"
#include "drivekit/signed_out_error.h"
#include "fileprovider/item_keys.h"
#include "platform/foundation/app_group.h"
#include "platform/foundation/error.h"
#include "platform/foundation/instant.h"
#include "platform/foundation/url_error.h"

namespace extension {

using drivekit::DriveAPIError;
using drivekit::ProviderHealth;
using platform::foundation::CocoaErrorCode;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;
using platform::foundation::UrlError;
using platform::foundation::UrlSession;

namespace {

platform::foundation::Instant now() {
    return std::chrono::system_clock::now();
}

// The shared session lives for the whole process; the pointer only lends it.
std::shared_ptr<UrlSession> sharedSession() {
    return std::shared_ptr<UrlSession>(&UrlSession::shared(), [](UrlSession*) {});
}

std::exception_ptr fileProviderFailure(FileProviderErrorCode code) {
    return std::make_exception_ptr(Error::fileProvider(code));
}

std::exception_ptr cocoaFailure(CocoaErrorCode code, const DriveAPIError& error) {
    return std::make_exception_ptr(
        Error::cocoa(code, {{std::string(Error::localizedDescriptionKey), error.message},
                            {DomainContext::codeKey, error.code.value_or("")}}));
}

} // namespace

DomainContext::DomainContext(drivekit::ConnectedSystem system,
                             std::shared_ptr<drivekit::DriveSession> session, drivekit::SyncAPI api,
                             std::shared_ptr<drivekit::CollectionIndex> index, drivekit::ActivityLog activity)
    : system(std::move(system)), session(std::move(session)), api(std::move(api)), index(std::move(index)),
      activity(std::move(activity)) {}

std::shared_ptr<DomainContext> DomainContext::make(const platform::fileprovider::Domain& domain,
                                                   const platform::foundation::Bundle& bundle) {
    auto group = bundle.string(drivekit::groupKeys::appGroup);
    if (!group) {
        return nullptr;
    }
    auto container = platform::foundation::AppGroup::containerDirectory(*group);
    if (!container) {
        return nullptr;
    }
    drivekit::ConnectedSystems systems(*container);
    auto system = systems.find(domain.identifier.rawValue);
    if (!system) {
        return nullptr;
    }
    auto store =
        std::make_shared<drivekit::KeychainTokenStore>(bundle.string(drivekit::groupKeys::keychainGroup));
    auto session = std::make_shared<drivekit::DriveSession>(system->system, system->discovery, store,
                                                            drivekit::SignIn(UrlSession::shared(), now),
                                                            systems.refreshLock(), now);
    drivekit::SyncAPI api(system->discovery.apiBase, session, sharedSession(), sharedSession());
    auto index = std::make_shared<drivekit::CollectionIndex>(systems.indexFile(system->domainId));
    return std::make_shared<DomainContext>(std::move(*system), std::move(session), std::move(api),
                                           std::move(index), drivekit::ActivityLog(*container));
}

DriveItem DomainContext::makeItem(drivekit::DriveEntry entry, std::string parent,
                                  const std::set<std::string>& pinned) const {
    return DriveItem(std::move(entry), std::move(parent), pinned, system.displayName);
}

DriveItem DomainContext::item(const platform::fileprovider::ItemIdentifier& identifier) const {
    auto key = keyFor(identifier);
    auto pinned = index->pinned();
    if (key == rootKey) {
        return makeItem(api.state().root, rootKey, pinned);
    }
    auto answer = api.itemWithParent(key);
    std::string parent;
    if (auto record = index->record(key)) {
        parent = record->parent;
    } else {
        parent = answer.parent;
    }
    // A parent the server answers as empty places the item nowhere.
    if (parent.empty()) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    return makeItem(std::move(answer.entry), std::move(parent), pinned);
}

std::vector<drivekit::DriveEntry> DomainContext::children(const std::string& collection,
                                                          std::stop_token stop) const {
    if (collection == rootKey) {
        return api.state().children;
    }
    return api.children(collection, std::move(stop)).children;
}

bool DomainContext::isBeingListed(const std::string& collection) const {
    std::lock_guard lock(listingMutex_);
    return listingsUnderWay_.contains(collection);
}

std::vector<DriveItem> DomainContext::items(const std::string& collection, std::stop_token stop) const {
    {
        std::lock_guard lock(listingMutex_);
        listingsUnderWay_.insert(collection);
    }
    std::vector<drivekit::DriveEntry> entries;
    try {
        entries = children(collection, std::move(stop));
        index->listed(collection, entries);
    } catch (...) {
        std::lock_guard lock(listingMutex_);
        listingsUnderWay_.erase(listingsUnderWay_.find(collection));
        throw;
    }
    {
        std::lock_guard lock(listingMutex_);
        listingsUnderWay_.erase(listingsUnderWay_.find(collection));
    }
    auto pinned = index->pinned();
    std::vector<DriveItem> items;
    items.reserve(entries.size());
    for (auto& entry : entries) {
        items.push_back(makeItem(std::move(entry), collection, pinned));
    }
    return items;
}

void DomainContext::recordOk() const {
    activity.recordOk(system.domainId, now());
}

void DomainContext::note(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const drivekit::SignedOutError&) {
        activity.recordProblem(system.domainId, ProviderHealth::Problem::signedOut, now());
    } catch (const DriveAPIError& refusal) {
        if (refusal.isTransient()) {
            activity.recordProblem(system.domainId, ProviderHealth::Problem::unreachable, now());
        } else {
            recordOk();
        }
    } catch (const UrlError&) {
        activity.recordProblem(system.domainId, ProviderHealth::Problem::unreachable, now());
    } catch (...) {
    }
}

std::exception_ptr DomainContext::fileProviderError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error&) {
        return error;
    } catch (const drivekit::SignedOutError&) {
        return fileProviderFailure(FileProviderErrorCode::notAuthenticated);
    } catch (const DriveAPIError& refusal) {
        if (refusal.isNotFound()) {
            return fileProviderFailure(FileProviderErrorCode::noSuchItem);
        }
        if (!refusal.isTransient()) {
            return cocoaFailure(CocoaErrorCode::fileWriteNoPermission, refusal);
        }
        return fileProviderFailure(FileProviderErrorCode::serverUnreachable);
    } catch (const UrlError&) {
        return fileProviderFailure(FileProviderErrorCode::serverUnreachable);
    } catch (...) {
        return error;
    }
}

std::exception_ptr DomainContext::downloadError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DriveAPIError& refusal) {
        if (refusal.code == "file_scan_pending") {
            return fileProviderFailure(FileProviderErrorCode::serverUnreachable);
        }
        if (!refusal.isTransient() && !refusal.isNotFound()) {
            return cocoaFailure(CocoaErrorCode::fileReadNoPermission, refusal);
        }
    } catch (...) {
    }
    return fileProviderError(error);
}

} // namespace extension
