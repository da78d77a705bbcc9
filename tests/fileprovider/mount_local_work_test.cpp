// Work made in a mounted drive reaches the server whatever the server did meanwhile: a retried creation
// meeting a namesake, a name that differs only in case, an answer naming another item, a folder deleted
// there.

#include "mounted_drive.h"

#include <gmock/gmock.h>

namespace extension_test {
namespace {

using drivekit::ActivityEntry;
using ::testing::Contains;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

class MountLocalWork : public MountedDrive {
protected:
    // Files made while the server drops every connection (in folders listed before): their creations
    // fail and are sent again, saying the item may already exist, once it answers.
    void makeWhileOffline(const std::vector<std::pair<std::string, std::string>>& files) {
        namesIn(folder);
        server.setAnswering(false);
        for (const auto& [name, contents] : files) {
            writeFile(folder / name, contents);
        }
        settle();
    }

    void backOnline() {
        server.setAnswering(true);
        refresh();
        settle();
        refresh();
    }

    void expectTreesAgree(const Tree& expected) {
        EXPECT_EQ(drive.tree(), expected);
        EXPECT_EQ(treeOf(folder), expected);
    }
};

TEST_F(MountLocalWork, ARetriedCreationAdoptsANamesakeOnlyWhenItHoldsTheSameBytes) {
    makeWhileOffline({{"same.txt", "abcde"}, {"same size.txt", "12345"}, {"longer.txt", "123456789"}});
    std::string same = drive.addFile("root", "same.txt", "abcde");
    std::string sameSize = drive.addFile("root", "same size.txt", "abcde");
    drive.addFile("root", "longer.txt", "abcde");
    server.clearRequests();

    backOnline();

    expectTreesAgree({{"same.txt", "abcde"}, {"same size.txt", "12345"}, {"longer.txt", "123456789"}});
    EXPECT_TRUE(server.requests("PUT", contentPath(same)).empty());
    EXPECT_EQ(server.requests("PUT", contentPath(sameSize)).size(), 1u);
}

TEST_F(MountLocalWork, NamesThatDifferOnlyInCaseAreTwoFiles) {
    drive.addFile("root", "Report.txt", "AAAA");
    EXPECT_EQ(readFile(folder / "Report.txt"), "AAAA");
    makeWhileOffline({{"report.txt", "BBBB"}});

    backOnline();

    expectTreesAgree({{"Report.txt", "AAAA"}, {"report.txt", "BBBB"}});
}

TEST_F(MountLocalWork, AnEditIsKeptWhenACreationIsAnsweredWithItsKey) {
    std::string hello = drive.addFile("root", "hello.txt", "hello");
    EXPECT_EQ(readFile(folder / "hello.txt"), "hello");
    server.scriptAlways("PUT", contentPath(hello), {.status = 503, .body = refusal("busy", "Try later.")});
    writeFile(folder / "hello.txt", "edited here");
    settle();
    EXPECT_EQ(drive.readContent(hello), "hello");

    createAnsweredWithTheKeyOf(hello, "new.txt");

    EXPECT_THAT(drive.tree(), Contains(Pair("hello (2).txt", "edited here")));
    EXPECT_THAT(treeOf(folder), Contains(Pair("hello (2).txt", "edited here")));
}

TEST_F(MountLocalWork, NewWorkInAFolderDeletedThereMakesTheFolderAgain) {
    std::string docs = drive.addFolder("root", "Docs");
    drive.addFile(docs, "known.txt", "known");
    EXPECT_THAT(namesIn(folder / "Docs"), UnorderedElementsAre("known.txt"));
    makeWhileOffline({{"Docs/made.txt", "made offline"}});
    drive.remove(docs);
    activity().forget(system.domainId);

    backOnline();

    expectTreesAgree({{"Docs", std::nullopt}, {"Docs/made.txt", "made offline"}});
    std::vector<std::pair<ActivityEntry::Kind, std::string>> said;
    for (const auto& entry : entries()) {
        said.emplace_back(entry.kind, entry.name);
    }
    EXPECT_THAT(said, UnorderedElementsAre(Pair(ActivityEntry::Kind::createdFolder, "Docs"),
                                           Pair(ActivityEntry::Kind::uploaded, "made.txt")));
}

} // namespace
} // namespace extension_test
