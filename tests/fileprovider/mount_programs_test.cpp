// Programs no one here wrote, working in a mounted drive as they would on a disk, with the results
// checked on the fake server.

#include "mounted_drive.h"
#include "tests/platform/random_bytes.h"

#include <gmock/gmock.h>
#include <random>

namespace extension_test {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

std::size_t lineCount(const std::string& text) {
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

class MountPrograms : public MountedDrive {
protected:
    // A tree with the shapes programs meet: nested and empty folders, an empty file, a large one, names
    // with blanks, umlauts and a leading dot.
    fs::path makeSourceTree(const std::string& name) {
        fs::path top = environment.folder() / name;
        fs::create_directories(top / "Reports 2024" / "Q1");
        fs::create_directories(top / "empty folder");
        writeFile(top / "readme.txt", "read me\n");
        writeFile(top / ".hidden", "hidden\n");
        writeFile(top / "nothing.txt", "");
        writeFile(top / "Reports 2024" / "Übersicht.csv", "a;b\n1;2\n");
        writeFile(top / "Reports 2024" / "Q1" / "large.bin", randomBytes(1536 * 1024 + 7, 1));
        writeFile(top / "Reports 2024" / "Q1" / "small.bin", randomBytes(4096, 2));
        return top;
    }

    fs::path localFolder(const std::string& name) {
        fs::path made = environment.folder() / name;
        fs::create_directories(made);
        return made;
    }
};

TEST_F(MountPrograms, CpCopiesATreeInAndOutWhole) {
    fs::path source = makeSourceTree("source");
    expectRuns({"cp", "-a", source.string(), (folder / "copied").string()});
    settle();
    Tree expected = treeOf(source, "copied/");
    expected["copied"] = std::nullopt;
    EXPECT_EQ(drive.tree(), expected);

    evictEverything();
    fs::path out = localFolder("out");
    expectRuns({"cp", "-a", (folder / "copied").string(), out.string()});
    expectRuns({"diff", "-r", source.string(), (out / "copied").string()});
}

TEST_F(MountPrograms, TarUnpacksIntoTheMountAndPacksTheSameArchiveOut) {
    fs::path source = makeSourceTree("source");
    // Owners, modes and times are the drive's own, so the archives leave them out.
    auto pack = [](const fs::path& from, const fs::path& archive) {
        return std::vector<std::string>{"tar",
                                        "--sort=name",
                                        "--format=gnu",
                                        "--owner=0",
                                        "--group=0",
                                        "--numeric-owner",
                                        "--mode=u=rwX,go=",
                                        "--mtime=@946684800",
                                        "-c",
                                        "-f",
                                        archive.string(),
                                        "-C",
                                        from.string(),
                                        "."};
    };
    fs::path archives = localFolder("archives");
    expectRuns(pack(source, archives / "in.tar"));
    fs::create_directory(folder / "unpacked");
    expectRuns({"tar", "-x", "-f", (archives / "in.tar").string(), "-C", (folder / "unpacked").string()});
    settle();
    EXPECT_EQ(drive.tree().size(), treeOf(source).size() + 1);

    evictEverything();
    expectRuns(pack(folder / "unpacked", archives / "out.tar"));
    EXPECT_TRUE(readFile(archives / "in.tar") == readFile(archives / "out.tar"));
}

TEST_F(MountPrograms, RsyncMirrorsIntoTheMountAndBack) {
    fs::path source = makeSourceTree("source");
    expectRuns({"rsync", "-a", source.string() + "/", (folder / "mirror").string()});
    settle();
    Tree expected = treeOf(source, "mirror/");
    expected["mirror"] = std::nullopt;
    EXPECT_EQ(drive.tree(), expected);

    writeFile(source / "readme.txt", "read me again\n");
    expectRuns({"rsync", "-a", source.string() + "/", (folder / "mirror").string()});
    settle();
    EXPECT_EQ(drive.readContent(drive.findPath({"mirror", "readme.txt"})->key), "read me again\n");

    evictEverything();
    fs::path back = localFolder("back");
    expectRuns({"rsync", "-a", (folder / "mirror").string() + "/", back.string()});
    expectRuns({"diff", "-r", source.string(), back.string()});
}

TEST_F(MountPrograms, GitKeepsARepositoryThatPassesFsck) {
    fs::path repository = folder / "project";
    expectRuns({"git", "init", "-q", repository.string()});
    auto git = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"git", "-C", repository.string(), "-c", "user.name=Test", "-c",
                                             "user.email=test@example.com"});
        return arguments;
    };
    fs::create_directory(repository / "src");
    writeFile(repository / "README.md", "# Project\n");
    writeFile(repository / "src" / "main.c", "int main(void) { return 0; }\n");
    expectRuns(git({"add", "."}));
    expectRuns(git({"commit", "-q", "-m", "First"}));
    writeFile(repository / "README.md", "# Project\n\nNow with a second line.\n");
    expectRuns(git({"commit", "-q", "-a", "-m", "Second"}));

    expectRuns(git({"fsck", "--strict", "--full"}));
    EXPECT_EQ(runProgram(git({"rev-list", "--count", "HEAD"})).output, "2\n");
    EXPECT_EQ(runProgram(git({"status", "--porcelain"})).output, "");
    settle();
    EXPECT_TRUE(drive.findPath({"project", ".git", "HEAD"}));
    EXPECT_EQ(drive.readContent(drive.findPath({"project", "README.md"})->key),
              "# Project\n\nNow with a second line.\n");

    evictEverything();
    expectRuns(git({"fsck", "--strict", "--full"}));
}

TEST_F(MountPrograms, Sqlite3KeepsADatabaseWhole) {
    std::string statements = "CREATE TABLE entries(id INTEGER PRIMARY KEY, text TEXT NOT NULL);";
    for (int transaction = 0; transaction < 10; ++transaction) {
        statements += "BEGIN;";
        for (int row = 0; row < 100; ++row) {
            statements +=
                "INSERT INTO entries(text) VALUES('entry " + std::to_string(transaction * 100 + row) + "');";
        }
        statements += "COMMIT;";
    }
    fs::path database = folder / "data.sqlite";
    expectRuns({"sqlite3", "-bail", database.string(), statements});
    const std::string check = "PRAGMA integrity_check; SELECT count(*) FROM entries;";
    EXPECT_EQ(runProgram({"sqlite3", database.string(), check}).output, "ok\n1000\n");

    settle();
    fs::path uploaded = environment.folder() / "uploaded.sqlite";
    writeFile(uploaded, drive.readContent(drive.findPath({"data.sqlite"})->key));
    EXPECT_EQ(runProgram({"sqlite3", uploaded.string(), check}).output, "ok\n1000\n");
    EXPECT_EQ(drive.tree().size(), 1u) << "the journal stays local or is deleted again";
}

TEST_F(MountPrograms, SedInPlaceSavesANewVersionOfTheSameItem) {
    std::string key = drive.addFile("root", "notes.txt", "alpha\nbeta\n");
    auto before = *drive.find(key);
    refresh();

    expectRuns({"sed", "-i", "s/beta/gamma/", (folder / "notes.txt").string()});
    settle();

    auto after = drive.find(key);
    ASSERT_TRUE(after);
    EXPECT_EQ(drive.readContent(key), "alpha\ngamma\n");
    EXPECT_EQ(after->version, before.version + 1);
    EXPECT_THAT(drive.list("root"), SizeIs(1));
    EXPECT_THAT(server.requests("PUT", "/api/sync/items/" + key + "/content"), SizeIs(1));
}

TEST_F(MountPrograms, FindAndDuWalkTenThousandFiles) {
    // Whatever looks at a new mount first (a file manager, an indexer) lists its root before the files
    // come; they are shown once the changes are followed.
    EXPECT_THAT(namesIn(folder), IsEmpty());
    std::int64_t bytes = 0;
    for (int folderNumber = 0; folderNumber < 100; ++folderNumber) {
        std::string parent = drive.addFolder("root", "folder " + std::to_string(folderNumber));
        for (int file = 0; file < 100; ++file) {
            std::string contents = "file " + std::to_string(folderNumber * 100 + file) + "\n";
            drive.addFile(parent, "file " + std::to_string(file) + ".txt", contents);
            bytes += std::int64_t(contents.size());
        }
    }
    refresh();

    auto files = runProgram({"find", folder.string(), "-type", "f"});
    EXPECT_EQ(files.exitCode, 0);
    EXPECT_EQ(lineCount(files.output), 10000u);
    EXPECT_EQ(lineCount(runProgram({"find", folder.string(), "-mindepth", "1", "-type", "d"}).output), 100u);
    auto apparent = runProgram({"du", "-s", "-B1", "--apparent-size", folder.string()});
    EXPECT_EQ(apparent.exitCode, 0) << apparent.output;
    EXPECT_EQ(apparent.output, std::to_string(bytes) + "\t" + folder.string() + "\n");
    EXPECT_EQ(runProgram({"du", "-s", "-B1", folder.string()}).output, "0\t" + folder.string() + "\n")
        << "nothing is downloaded yet";
}

} // namespace
} // namespace extension_test
