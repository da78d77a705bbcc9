#pragma once

#include "host_fixture.h"
#include "platform/fileprovider/mount/fuse_mounter.h"
#include "platform/fileprovider/mount/mount.h"
#include "platform/foundation/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fileprovider_test {

namespace fs = std::filesystem;

// A host serving the in-memory tree, its replica mounted on a folder of the temporary home. A test is
// skipped, saying why, where this machine cannot mount (no /dev/fuse, no right to mount).
class MountFixture : public HostFixture {
protected:
    // A released new file waits, so an editor's rename over an original is a new version of it;
    // settle() sends at once.
    MountFixture() { settleDelay = std::chrono::minutes(1); }

    void SetUp() override {
        docs = tree->addFolder(MemoryTree::rootKey, "Docs");
        first = tree->addFile(docs, "a.txt", "one");
        second = tree->addFile(docs, "b.txt", "two");
        serve();
        // The first pass takes the current anchor: later changes in the tree are followed from there.
        signalWorkingSet();
        folder = environment.folder() / "mounted";
        platform::foundation::files::createDirectories(folder);
        auto settings = FuseMounter::defaultSettings();
        settings.unmountGrace = std::chrono::milliseconds(300);
        try {
            mounted = std::make_unique<Mount>(folder, host->replica(domain.identifier), settings);
        } catch (const MountError& error) {
            GTEST_SKIP() << "this machine cannot mount a FUSE file system: " << error.what();
        }
    }

    // Unmounts even when the test failed, before the host goes.
    void TearDown() override {
        mounted.reset();
        HostFixture::TearDown();
    }

    fs::path at(const std::string& relative) const { return folder / relative; }

    struct stat statOf(const std::string& relative) const {
        struct stat info {};
        EXPECT_EQ(::stat(at(relative).c_str(), &info), 0) << relative << ": " << std::strerror(errno);
        return info;
    }

    std::string read(const std::string& relative) const {
        std::ifstream file(at(relative), std::ios::binary);
        std::stringstream contents;
        contents << file.rdbuf();
        return contents.str();
    }

    void write(const std::string& relative, const std::string& contents) const {
        std::ofstream file(at(relative), std::ios::binary | std::ios::trunc);
        file << contents;
    }

    // Local changes through the mount reach the extension: the kernel released every file, then the
    // replica sent what was queued.
    void settle() {
        ASSERT_TRUE(mounted->waitUntilReleased(bound));
        replica().drain();
    }

    // Remote changes reach the kernel: one pass over the working set, then its notifications.
    void refresh() {
        signalWorkingSet();
        mounted->flushInvalidations();
    }

    std::string docs, first, second;
    fs::path folder;
    std::unique_ptr<Mount> mounted;
};

// The errno a call answering -1 left, 0 when it succeeded.
template <typename Call>
int errnoOf(Call call) {
    errno = 0;
    return call() == -1 ? errno : 0;
}

} // namespace fileprovider_test
