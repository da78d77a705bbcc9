#pragma once

#include "connected_test_system.h"
#include "drivekit/activity_log.h"
#include "drivekit/connected_system.h"
#include "drivekit/connected_systems.h"
#include "drivekit/discovery_document.h"
#include "drivekit/keychain_token_store.h"
#include "drivekit/token_set.h"
#include "fileprovider/domain_context.h"
#include "fileprovider/file_provider_extension.h"
#include "platform/fileprovider/change_observer.h"
#include "platform/fileprovider/enumeration_observer.h"
#include "platform/fileprovider/host/completion.h"
#include "platform/fileprovider/host/host.h"
#include "platform/fileprovider/manager.h"
#include "platform/foundation/app_group.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/error.h"
#include "platform/foundation/files.h"
#include "test_environment.h"
#include "tests/platform/plain_files.h"
#include "testserver/discovery_config.h"
#include "testserver/fake_drive.h"
#include "testserver/oauth_server.h"
#include "testserver/test_server.h"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace extension_test {

using plain_files::namesIn;
using plain_files::readFile;
using plain_files::writeFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using extension::DomainContext;
using extension::DriveItem;
using extension::FileProviderExtension;
using platform::fileprovider::Domain;
using platform::fileprovider::DomainIdentifier;
using platform::fileprovider::ItemIdentifier;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;

inline constexpr std::chrono::milliseconds bound = 20s;

inline std::optional<Error> frameworkError(std::exception_ptr error) {
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known;
    } catch (...) {
        return std::nullopt;
    }
}

template <typename Call>
std::optional<Error> frameworkErrorOf(Call call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// Tasks go on after they answered (health is recorded after the completion), so a test waits for
// what it expects to see, up to the bound.
template <typename Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Everything a domain needs as production sets it up: a fake server on loopback, the connected system
// in "systems.json" of the app-group container, its tokens in the secret store, and an Info.json that
// names the app group; all under a temporary home.
class ExtensionFixture : public ::testing::Test {
protected:
    ExtensionFixture() { connectSystem(server, system, bundleFolder()); }

    void writeInfo(const nlohmann::json& info) {
        platform::foundation::files::createDirectories(bundleFolder());
        platform::foundation::files::atomicWrite(bundleFolder() / "Info.json", info.dump());
    }

    fs::path bundleFolder() const { return environment.folder() / "bundle"; }
    platform::foundation::Bundle bundle() const { return platform::foundation::Bundle(bundleFolder()); }
    static fs::path container() { return *platform::foundation::AppGroup::containerDirectory(groupId); }

    std::shared_ptr<FileProviderExtension> makeExtension() {
        return std::make_shared<FileProviderExtension>(domain, bundle());
    }
    std::shared_ptr<const DomainContext> context() {
        if (!context_) {
            context_ = DomainContext::make(domain, bundle());
        }
        return context_;
    }

    drivekit::ActivityLog activity() const { return drivekit::ActivityLog(container()); }
    drivekit::ProviderHealth health() const { return activity().health(system.domainId); }
    std::vector<drivekit::ActivityEntry> entries() const { return activity().recent(60); }

    // The keys of the collections whose children were asked for, in order.
    std::vector<std::string> listedKeys() const {
        std::vector<std::string> keys;
        for (const auto& request : server.requests("GET", "/api/sync/children")) {
            keys.push_back(request.queryValue("key").value_or(""));
        }
        return keys;
    }
    std::size_t stateRequests() const { return server.requests("GET", "/api/sync/state").size(); }

    static std::string refusal(const std::string& code, const std::string& message) {
        return nlohmann::json{{"code", code}, {"message", message}}.dump();
    }
    static std::string contentPath(const std::string& key) { return "/api/sync/items/" + key + "/content"; }

    fileprovider_test::TemporaryEnvironment environment;
    testserver::TestServer server;
    testserver::FakeDrive& drive = server.drive();
    drivekit::ConnectedSystem system = testSystemOf(server);
    Domain domain = domainOf(system);

private:
    std::shared_ptr<const DomainContext> context_;
};

// Collects one listing.
class ListingRecorder final : public platform::fileprovider::EnumerationObserver {
public:
    void didEnumerateItems(platform::fileprovider::ItemList items) override {
        std::lock_guard lock(mutex_);
        batches.push_back(std::move(items));
    }
    void finishEnumeratingUpToPage(std::optional<platform::fileprovider::Page> nextPage) override {
        finished.deliver({nextPage, nullptr});
    }
    void finishEnumeratingWithError(std::exception_ptr error) override {
        finished.deliver({std::nullopt, error});
    }

    std::exception_ptr wait() { return finished.wait(bound, "the listing").second; }
    std::vector<std::string> filenames() {
        std::vector<std::string> names;
        for (const auto& batch : batches) {
            for (const auto& item : batch) {
                names.push_back(item->filename());
            }
        }
        return names;
    }

    std::mutex mutex_;
    std::vector<platform::fileprovider::ItemList> batches;
    platform::fileprovider::Completion<
        std::pair<std::optional<platform::fileprovider::Page>, std::exception_ptr>>
        finished;
};

// Collects one change enumeration.
class ChangeRecorder final : public platform::fileprovider::ChangeObserver {
public:
    void didUpdateItems(std::vector<std::shared_ptr<const platform::fileprovider::Item>> items) override {
        updateCalls++;
        for (auto& item : items) {
            updated.push_back(std::move(item));
        }
    }
    void didDeleteItemsWithIdentifiers(std::vector<ItemIdentifier> identifiers) override {
        deleteCalls++;
        deleted.insert(deleted.end(), identifiers.begin(), identifiers.end());
    }
    void finishEnumeratingChangesUpToSyncAnchor(platform::fileprovider::SyncAnchor anchor,
                                                bool more) override {
        this->anchor = anchor;
        moreComing = more;
    }
    void finishEnumeratingWithError(std::exception_ptr failure) override { error = failure; }

    std::set<std::string> updatedKeys() const {
        std::set<std::string> keys;
        for (const auto& item : updated) {
            keys.insert(static_cast<const DriveItem&>(*item).entry().key);
        }
        return keys;
    }
    std::set<std::string> deletedKeys() const {
        std::set<std::string> keys;
        for (const auto& identifier : deleted) {
            keys.insert(identifier.rawValue);
        }
        return keys;
    }

    int updateCalls = 0;
    int deleteCalls = 0;
    std::vector<std::shared_ptr<const platform::fileprovider::Item>> updated;
    std::vector<ItemIdentifier> deleted;
    std::optional<platform::fileprovider::SyncAnchor> anchor;
    bool moreComing = false;
    std::exception_ptr error;
};

} // namespace extension_test
