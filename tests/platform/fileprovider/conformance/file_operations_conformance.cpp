// The file operations as any program makes them, checked against a remote drive by comparing whole
// trees after every change. Instantiated by each way the file system is reached (in this process,
// through a mount) with INSTANTIATE_TEST_SUITE_P(<name>, FileOperationsConformance, ...).

#include "file_operations_conformance.h"

#include "tests/platform/random_bytes.h"

#include <algorithm>
#include <cerrno>
#include <gmock/gmock.h>
#include <random>

namespace conformance {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

Tree localTree(FileOperations& files) {
    Tree tree;
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        std::string folder = folders.back();
        folders.pop_back();
        for (const auto& name : files.list("/" + folder)) {
            std::string path = folder.empty() ? name : folder + "/" + name;
            if (files.stat("/" + path).isFolder) {
                tree[path] = std::nullopt;
                folders.push_back(path);
                continue;
            }
            auto handle = files.open("/" + path, false, false);
            std::string contents;
            while (true) {
                auto chunk = files.read(handle, std::int64_t(contents.size()), 1 << 20);
                if (chunk.empty()) {
                    break;
                }
                contents += chunk;
            }
            files.release(handle);
            tree[path] = contents;
        }
    }
    return tree;
}

void FileOperationsConformance::SetUp() {
    try {
        backend = GetParam().make();
    } catch (const ConformanceBackend::Unavailable& reason) {
        GTEST_SKIP() << reason.what();
    }
}

void FileOperationsConformance::TearDown() {
    backend.reset();
}

FileOperations& FileOperationsConformance::files() {
    return backend->files();
}

void FileOperationsConformance::expectTreesAgree(const Tree& expected) {
    backend->settle();
    EXPECT_EQ(localTree(files()), expected);
    EXPECT_EQ(backend->remoteTree(), expected);
}

void FileOperationsConformance::writeFile(const std::string& path, std::string_view contents) {
    auto handle = files().create(path);
    files().write(handle, 0, contents);
    files().release(handle);
}

std::string FileOperationsConformance::readFile(const std::string& path) {
    auto handle = files().open(path, false, false);
    auto contents = files().read(handle, 0, 1 << 24);
    files().release(handle);
    return contents;
}

int errnoOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

namespace {} // namespace

TEST_P(FileOperationsConformance, RemoteFilesAndFoldersAreListedAndRead) {
    backend->addRemoteFolder("Docs");
    backend->addRemoteFile("Docs/a.txt", "alpha");
    backend->addRemoteFile("top.txt", "top");
    backend->refresh();

    EXPECT_THAT(files().list("/"), UnorderedElementsAre("Docs", "top.txt"));
    EXPECT_TRUE(files().stat("/Docs").isFolder);
    EXPECT_EQ(files().stat("/Docs/a.txt").size, 5);
    EXPECT_EQ(readFile("/Docs/a.txt"), "alpha");
    expectTreesAgree({{"Docs", std::nullopt}, {"Docs/a.txt", "alpha"}, {"top.txt", "top"}});
}

// A program looks into the drive before its changes are followed for the first time; what the drive
// gets meanwhile is shown once they are.
TEST_P(FileOperationsConformance, WhatComesBeforeTheFirstFollowingIsShownAfterIt) {
    EXPECT_THAT(files().list("/"), IsEmpty());
    backend->addRemoteFolder("Docs");
    backend->addRemoteFile("Docs/a.txt", "alpha");
    backend->addRemoteFile("top.txt", "top");
    backend->refresh();

    EXPECT_THAT(files().list("/"), UnorderedElementsAre("Docs", "top.txt"));
    EXPECT_EQ(errnoOf([&] { files().create("/Docs/a.txt"); }), EEXIST);
    expectTreesAgree({{"Docs", std::nullopt}, {"Docs/a.txt", "alpha"}, {"top.txt", "top"}});
}

TEST_P(FileOperationsConformance, NewFilesAndFoldersReachTheDrive) {
    files().mkdir("/A");
    files().mkdir("/A/B");
    writeFile("/A/B/c.txt", "hello");
    auto handle = files().create("/A/d.txt");
    files().write(handle, 0, "hello");
    files().write(handle, 5, " world");
    files().release(handle);
    writeFile("/empty.txt", "");

    EXPECT_EQ(files().stat("/A/d.txt").size, 11);
    expectTreesAgree({{"A", std::nullopt},
                      {"A/B", std::nullopt},
                      {"A/B/c.txt", "hello"},
                      {"A/d.txt", "hello world"},
                      {"empty.txt", ""}});
}

TEST_P(FileOperationsConformance, WritesAtOffsetsAndTruncationsChangeTheDrivesFile) {
    backend->addRemoteFile("a.txt", "0123456789");
    backend->addRemoteFile("b.txt", "never read");
    backend->addRemoteFile("c.txt", "abc");
    backend->refresh();

    auto handle = files().open("/a.txt", true, false);
    files().write(handle, 2, "XY");
    files().write(handle, 12, "end");
    files().release(handle);
    files().truncate("/b.txt", 0);
    files().truncate("/c.txt", 5);

    expectTreesAgree({{"a.txt", std::string("01XY456789\0\0end", 15)},
                      {"b.txt", ""},
                      {"c.txt", std::string("abc\0\0", 5)}});
    files().truncate("/a.txt", 4);
    expectTreesAgree({{"a.txt", "01XY"}, {"b.txt", ""}, {"c.txt", std::string("abc\0\0", 5)}});
}

TEST_P(FileOperationsConformance, OpeningWithTruncationEmptiesTheFile) {
    backend->addRemoteFile("a.txt", "old contents");
    backend->refresh();

    auto handle = files().open("/a.txt", true, true);
    EXPECT_EQ(files().stat("/a.txt").size, 0);
    files().write(handle, 0, "new");
    files().release(handle);

    expectTreesAgree({{"a.txt", "new"}});
}

TEST_P(FileOperationsConformance, RenamesAndMovesOfFilesAndFolders) {
    backend->addRemoteFolder("Docs");
    backend->addRemoteFolder("Docs/Sub");
    backend->addRemoteFile("Docs/Sub/deep.txt", "deep");
    backend->addRemoteFile("Docs/a.txt", "a");
    backend->addRemoteFolder("Other");
    backend->refresh();
    files().mkdir("/New");
    writeFile("/New/fresh.txt", "fresh");

    files().rename("/Docs/a.txt", "/Docs/renamed.txt");
    files().rename("/Docs/renamed.txt", "/Other/moved.txt");
    files().rename("/Docs/Sub", "/Other/Sub2");
    files().rename("/New", "/Docs/New");

    EXPECT_EQ(errnoOf([&] { files().stat("/Docs/a.txt"); }), ENOENT);
    expectTreesAgree({{"Docs", std::nullopt},
                      {"Docs/New", std::nullopt},
                      {"Docs/New/fresh.txt", "fresh"},
                      {"Other", std::nullopt},
                      {"Other/Sub2", std::nullopt},
                      {"Other/Sub2/deep.txt", "deep"},
                      {"Other/moved.txt", "a"}});
}

TEST_P(FileOperationsConformance, ARenameOverAFileReplacesItAsEditorsSave) {
    backend->addRemoteFile("report.txt", "first draft");
    backend->addRemoteFile("notes.txt", "notes");
    backend->refresh();
    writeFile("/report.txt.tmp", "second draft");
    files().rename("/report.txt.tmp", "/report.txt");
    writeFile("/other.txt", "other");
    expectTreesAgree({{"notes.txt", "notes"}, {"other.txt", "other"}, {"report.txt", "second draft"}});

    files().rename("/other.txt", "/notes.txt");
    expectTreesAgree({{"notes.txt", "other"}, {"report.txt", "second draft"}});
}

TEST_P(FileOperationsConformance, UnlinkAndRmdir) {
    backend->addRemoteFolder("Full");
    backend->addRemoteFile("Full/a.txt", "a");
    backend->addRemoteFolder("Empty");
    backend->addRemoteFile("b.txt", "b");
    backend->refresh();
    files().mkdir("/Made");
    writeFile("/made.txt", "made");

    EXPECT_EQ(errnoOf([&] { files().rmdir("/Full"); }), ENOTEMPTY);
    files().unlink("/Full/a.txt");
    files().rmdir("/Full");
    files().rmdir("/Empty");
    files().rmdir("/Made");
    files().unlink("/b.txt");
    files().unlink("/made.txt");

    expectTreesAgree({});
}

TEST_P(FileOperationsConformance, FailuresCarryTheErrnoOfAFileSystem) {
    backend->addRemoteFolder("Docs");
    backend->addRemoteFile("Docs/a.txt", "a");
    backend->addRemoteFolder("Empty");
    backend->refresh();
    struct Case {
        const char* name;
        std::function<void()> call;
        int expected;
    };
    const Case cases[] = {
        {"stat of a missing name", [&] { files().stat("/missing"); }, ENOENT},
        {"open of a missing name", [&] { files().open("/missing", false, false); }, ENOENT},
        {"create in a missing folder", [&] { files().create("/missing/x"); }, ENOENT},
        {"create of a taken name", [&] { files().create("/Docs/a.txt"); }, EEXIST},
        {"mkdir of a taken name", [&] { files().mkdir("/Docs"); }, EEXIST},
        {"open of a folder for writing", [&] { files().open("/Docs", true, false); }, EISDIR},
        {"list of a file", [&] { files().list("/Docs/a.txt"); }, ENOTDIR},
        {"a folder into itself", [&] { files().rename("/Docs", "/Docs/Inner"); }, EINVAL},
        {"rmdir of a file", [&] { files().rmdir("/Docs/a.txt"); }, ENOTDIR},
        {"unlink of a folder", [&] { files().unlink("/Docs"); }, EISDIR},
        {"a file over a folder", [&] { files().rename("/Docs/a.txt", "/Empty"); }, EISDIR},
        {"rename of a missing name", [&] { files().rename("/missing", "/x"); }, ENOENT},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(errnoOf(test.call), test.expected);
    }
    expectTreesAgree({{"Docs", std::nullopt}, {"Docs/a.txt", "a"}, {"Empty", std::nullopt}});
}

TEST_P(FileOperationsConformance, FsyncSendsWhileTheFileStaysOpen) {
    auto handle = files().create("/journal.txt");
    files().write(handle, 0, "first");
    files().fsync(handle);
    backend->settle();
    EXPECT_EQ(backend->remoteTree(), (Tree{{"journal.txt", "first"}}));

    files().write(handle, 5, " second");
    files().release(handle);
    expectTreesAgree({{"journal.txt", "first second"}});
}

TEST_P(FileOperationsConformance, RemoteChangesReachTheFileSystem) {
    backend->addRemoteFile("a.txt", "one");
    backend->refresh();
    EXPECT_EQ(readFile("/a.txt"), "one");

    backend->changeRemoteFile("a.txt", "changed");
    backend->addRemoteFolder("Later");
    backend->addRemoteFile("Later/b.txt", "b");
    backend->refresh();

    EXPECT_EQ(readFile("/a.txt"), "changed");
    expectTreesAgree({{"Later", std::nullopt}, {"Later/b.txt", "b"}, {"a.txt", "changed"}});
}

TEST_P(FileOperationsConformance, NamesThatDifferOnlyInCaseAreTwoItems) {
    backend->addRemoteFile("Report.txt", "AAAA");
    backend->refresh();
    writeFile("/report.txt", "BBBB");
    files().mkdir("/Docs");
    files().mkdir("/docs");
    writeFile("/Docs/a.txt", "upper");
    writeFile("/docs/a.txt", "lower");

    expectTreesAgree({{"Docs", std::nullopt},
                      {"Docs/a.txt", "upper"},
                      {"Report.txt", "AAAA"},
                      {"docs", std::nullopt},
                      {"docs/a.txt", "lower"},
                      {"report.txt", "BBBB"}});
}

TEST_P(FileOperationsConformance, ALargerFileWrittenInChunksArrivesWhole) {
    std::string contents = randomBytes(3 * 1024 * 1024 + 17, 11);
    auto handle = files().create("/large.bin");
    for (std::size_t offset = 0; offset < contents.size(); offset += 128 * 1024) {
        files().write(handle, std::int64_t(offset), std::string_view(contents).substr(offset, 128 * 1024));
    }
    files().release(handle);

    EXPECT_EQ(files().stat("/large.bin").size, std::int64_t(contents.size()));
    expectTreesAgree({{"large.bin", contents}});
}

} // namespace conformance
