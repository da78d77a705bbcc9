#pragma once

#include "extension_fixture.h"
#include "platform/fileprovider/mount/fuse_mounter.h"
#include "platform/fileprovider/mount/mount.h"
#include "program_run.h"
#include "testserver/node_json.h"

#include <fstream>
#include <sstream>

namespace extension_test {

using platform::fileprovider::Host;
using Tree = std::map<std::string, std::optional<std::string>>;

// The real extension on the fake server, served by a host in this process and mounted on a folder of
// the temporary home, as a user's programs see it. A test is skipped, saying why, where this machine
// cannot mount. Released new files wait a minute before they are sent (an editor's temporary file is
// renamed over the original long before); settle() sends at once.
class MountedDrive : public ExtensionFixture {
protected:
    void SetUp() override {
        startHost();
        platform::fileprovider::Manager::addDomain(domain);
        // The first pass takes the server's cursor; later changes are followed from there.
        refreshWithoutMount();
        folder = environment.folder() / "mounted";
        platform::foundation::files::createDirectories(folder);
        try {
            mount();
        } catch (const platform::fileprovider::MountError& error) {
            GTEST_SKIP() << "this machine cannot mount a FUSE file system: " << error.what();
        }
    }

    // Unmounts, ends the host and starts it again on what it stored, as after a restart of the computer.
    void restartHost() {
        mounted.reset();
        host.reset();
        startHost();
        mount();
        refresh();
    }

    // Unmounts even after a failure, before the host and the temporary home go.
    void TearDown() override {
        mounted.reset();
        host.reset();
    }

    platform::fileprovider::Replica& replica() { return *host->replica(domain.identifier); }

    // Local changes reach the server: the kernel released the closed files, then everything queued
    // was sent.
    void settle() {
        ASSERT_TRUE(mounted->waitUntilReleased(bound));
        replica().drain();
    }

    // Remote changes reach the kernel.
    void refresh() {
        refreshWithoutMount();
        mounted->flushInvalidations();
    }

    // Creates `newFile` at the drive's root and has the server answer with the item of `key`, as a server
    // that hands one key out twice would; then follows the server once the answer is in.
    void createAnsweredWithTheKeyOf(const std::string& key, const std::string& newFile) {
        auto answer = testserver::nodeAnswerJson(*drive.find(key), server.baseUrl());
        server.script("PUT", "/api/sync/items/root/new", {{.body = nlohmann::json{{"data", answer}}.dump()}});
        writeFile(folder / newFile, "new");
        settle();
        server.clearScripts();
        refresh();
        settle();
    }

    // Drops every downloaded content, so that what is read next comes from the server.
    void evictEverything() {
        replica().evict(platform::fileprovider::rootItem);
        mounted->flushInvalidations();
    }

    void expectRuns(const std::vector<std::string>& arguments,
                    const std::optional<fs::path>& workingFolder = std::nullopt) {
        auto run = runProgram(arguments, workingFolder);
        EXPECT_EQ(run.exitCode, 0) << arguments.front() << ": " << run.output;
    }

    // Every entry below the folder by its path of names joined with "/": a file's contents, none for a
    // folder; `prefix` goes before each path.
    static Tree treeOf(const fs::path& top, const std::string& prefix = "") {
        Tree tree;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            std::string path = prefix + entry.path().lexically_relative(top).generic_string();
            tree[path] = entry.is_directory() ? std::nullopt : std::optional(readFile(entry.path()));
        }
        return tree;
    }

    std::chrono::milliseconds callTimeout = bound;
    std::unique_ptr<Host> host;
    fs::path folder;
    std::unique_ptr<platform::fileprovider::Mount> mounted;

private:
    void startHost() {
        Host::Configuration configuration;
        configuration.mountRoot = environment.folder() / "home" / "Locations";
        configuration.callTimeout = callTimeout;
        configuration.settleDelay = std::chrono::minutes(1);
        configuration.extensionFactory = realExtensionFactory(bundleFolder());
        host = std::make_unique<Host>(std::move(configuration));
    }

    void mount() {
        auto settings = platform::fileprovider::FuseMounter::defaultSettings();
        settings.unmountGrace = std::chrono::seconds(1);
        mounted = std::make_unique<platform::fileprovider::Mount>(folder, host->replica(domain.identifier),
                                                                  settings);
    }

    void refreshWithoutMount() {
        host->signalWorkingSet(domain.identifier);
        ASSERT_TRUE(host->waitUntilSignalsHandled(domain.identifier, bound));
    }
};

} // namespace extension_test
