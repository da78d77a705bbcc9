#include "platform/foundation/files.h"
#include "platform/foundation/user_defaults.h"
#include "tests/platform/permission_bits.h"
#include "tests/platform/scoped_environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using platform::foundation::Instant;
using Defaults = platform::foundation::UserDefaults;
using namespace std::chrono_literals;

class UserDefaultsTest : public ::testing::Test {
protected:
    UserDefaultsTest() { environment.set("XDG_CONFIG_HOME", (root / "config").string()); }
    ~UserDefaultsTest() override { fs::remove_all(root); }

    fs::path file() const { return root / "config" / "ormvale-drive" / "defaults.json"; }

    fs::path root = files::makeTemporaryDirectory("defaults-test");
    ScopedEnvironment environment;
};

// 2024-05-01T10:00:00.123456789Z
const Instant seenAt = Instant(1714557600s) + 123456789ns;

TEST_F(UserDefaultsTest, TypedValuesSurviveTheFileAndReadOnlyAsTheirOwnType) {
    auto& defaults = Defaults::standard();
    ASSERT_EQ(defaults.file(), file());
    defaults.set("attentionSeenAt", seenAt);
    defaults.set("text", std::string("2024-05-01T10:00:00Z"));
    defaults.set("count", std::int64_t{7});
    defaults.set("ratio", 0.5);
    defaults.set("flag", true);

    Defaults reread(file());
    EXPECT_EQ(reread.get<Instant>("attentionSeenAt"), seenAt);
    EXPECT_EQ(reread.get<std::string>("text"), "2024-05-01T10:00:00Z");
    EXPECT_EQ(reread.get<std::int64_t>("count"), 7);
    EXPECT_EQ(reread.get<double>("ratio"), 0.5);
    EXPECT_EQ(reread.get<bool>("flag"), true);

    // A text that looks like a date, and numbers, are no instants; an instant is no text.
    EXPECT_FALSE(reread.get<Instant>("text"));
    EXPECT_FALSE(reread.get<Instant>("count"));
    EXPECT_FALSE(reread.get<std::string>("attentionSeenAt"));
    EXPECT_FALSE(reread.get<double>("count"));
    EXPECT_FALSE(reread.object("missing"));

    EXPECT_EQ(permissionBitsOf(file()), 0600u);
    EXPECT_EQ(permissionBitsOf(file().parent_path()), 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside the defaults";
}

TEST_F(UserDefaultsTest, ValuesWrittenByHandReadOnlyInTheirTypedForm) {
    fs::create_directories(file().parent_path());
    files::atomicWrite(file(), R"({
        "attentionSeenAt": {"date": "2024-05-01T10:00:00.123456789Z"},
        "wholeSeconds": {"date": "2024-05-01T10:00:00Z"},
        "dateWithMore": {"date": "2024-05-01T10:00:00.5Z", "x": 1},
        "dateAsNumber": {"date": 12},
        "plainDate": "2024-05-01T10:00:00.5Z",
        "nothing": null,
        "list": [1, 2],
        "huge": 18446744073709551615
    })");
    Defaults defaults(file());
    EXPECT_EQ(defaults.get<Instant>("attentionSeenAt"), seenAt);
    for (const char* key : {"wholeSeconds", "dateWithMore", "dateAsNumber", "plainDate", "nothing", "list"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(defaults.get<Instant>(key));
    }
    EXPECT_FALSE(defaults.object("nothing"));
    EXPECT_FALSE(defaults.object("huge"));
    EXPECT_EQ(defaults.get<std::string>("plainDate"), "2024-05-01T10:00:00.5Z");
}

TEST_F(UserDefaultsTest, DamagedFileReadsEmptyAndIsReplacedByTheNextChange) {
    fs::create_directories(file().parent_path());
    for (const char* damaged : {"{\"attentionSeenAt\": ", "[1, 2]", "\"text\"", ""}) {
        SCOPED_TRACE(damaged);
        files::atomicWrite(file(), damaged);
        Defaults defaults(file());
        EXPECT_FALSE(defaults.object("attentionSeenAt"));
        defaults.set("attentionSeenAt", seenAt);
        EXPECT_EQ(Defaults(file()).get<Instant>("attentionSeenAt"), seenAt);
    }
}

TEST_F(UserDefaultsTest, ChangesKeepTheOtherKeysAndRemovalForgetsOne) {
    Defaults defaults(file());
    defaults.set("a", std::string("one"));
    defaults.set("b", seenAt);
    defaults.set("a", std::int64_t{2});
    defaults.removeObject("b");
    defaults.removeObject("never set");
    auto stored = nlohmann::json::parse(files::readFile(file()));
    EXPECT_EQ(stored, nlohmann::json({{"a", 2}}));
}

TEST_F(UserDefaultsTest, StandardDefaultsFollowTheConfigFolderAndLiveInMemoryWithoutOne) {
    auto& first = Defaults::standard();
    first.set("k", true);
    EXPECT_EQ(&Defaults::standard(), &first);

    environment.set("XDG_CONFIG_HOME", (root / "other").string());
    EXPECT_FALSE(Defaults::standard().object("k"));

    environment.unset("XDG_CONFIG_HOME");
    environment.unset("HOME");
    auto& unplaced = Defaults::standard();
    EXPECT_FALSE(unplaced.file());
    unplaced.set("k", seenAt);
    EXPECT_EQ(unplaced.get<Instant>("k"), seenAt);
}

TEST_F(UserDefaultsTest, AFileThatCannotBeWrittenKeepsTheValueInThisProcess) {
    fs::create_directories(file().parent_path());
    fs::create_directory(file()); // a folder where the file should be
    Defaults defaults(file());
    defaults.set("attentionSeenAt", seenAt);
    EXPECT_EQ(defaults.get<Instant>("attentionSeenAt"), seenAt);
    EXPECT_TRUE(fs::is_directory(file()));
}

} // namespace
