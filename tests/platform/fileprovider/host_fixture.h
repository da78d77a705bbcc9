#pragma once

#include "memory_tree_extension.h"
#include "platform/fileprovider/host/host.h"
#include "platform/fileprovider/manager.h"
#include "test_environment.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fileprovider_test {

using namespace std::chrono_literals;

// A host in this process whose extension objects work on one in-memory tree, for one domain named
// "Example" with the identifier "example.com".
class HostFixture : public ::testing::Test {
protected:
public:
    static constexpr std::chrono::milliseconds bound = 20s;

protected:
    Host::Configuration configuration() {
        Host::Configuration configuration;
        configuration.mountRoot = mountRoot();
        configuration.callTimeout = bound;
        configuration.settleDelay = settleDelay;
        configuration.extensionFactory = [this](const Domain& made) {
            std::lock_guard lock(mutex);
            created.push_back(made);
            auto extension = std::make_shared<MemoryTreeExtension>(made, tree, calls, script);
            extensions.push_back(extension);
            return extension;
        };
        return configuration;
    }

    std::filesystem::path mountRoot() const { return environment.folder() / "home" / "Locations"; }

    void startHost() { host = std::make_unique<Host>(configuration()); }

    // A running host serving the domain.
    Replica& serve() {
        if (!host) {
            startHost();
        }
        Manager::addDomain(domain);
        return replica();
    }

    Replica& replica() { return *host->replica(domain.identifier); }
    Manager manager() const { return *Manager::forDomain(domain); }

    // One signal of the working set through the domain manager, waited for.
    void signalWorkingSet() {
        manager().signalEnumerator(ItemIdentifier::workingSet);
        ASSERT_TRUE(host->waitUntilSignalsHandled(domain.identifier, bound));
    }

    std::vector<std::string> names(const std::string& path) {
        std::vector<std::string> found;
        for (const auto& entry : replica().list(path)) {
            found.push_back(entry.filename);
        }
        return found;
    }

    void TearDown() override {
        script->release("fetchContents");
        script->release("createItem");
        script->release("modifyItem");
        script->release("storeChanges");
        host.reset();
    }

    // No wait before a new file is sent: tests say when with drain().
    std::chrono::milliseconds settleDelay{0};
    TemporaryEnvironment environment;
    Domain domain{DomainIdentifier{"example.com"}, "Example"};
    std::shared_ptr<MemoryTree> tree = std::make_shared<MemoryTree>();
    std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::mutex mutex;
    std::vector<Domain> created;
    std::vector<std::weak_ptr<MemoryTreeExtension>> extensions;
    std::unique_ptr<Host> host;
};

// For what happens on the extension's threads after a call returned: waits up to the bound.
template <typename Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + HostFixture::bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

template <typename Call>
std::errc errorCodeOf(Call call) {
    try {
        call();
    } catch (const std::system_error& error) {
        return std::errc(error.code().value());
    }
    return std::errc{};
}

template <typename Call>
std::optional<platform::foundation::Error> frameworkErrorOf(Call call) {
    try {
        call();
    } catch (const platform::foundation::Error& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace fileprovider_test
