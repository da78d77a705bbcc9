/*
 * Checks the store that keeps connected systems in systems.json inside a container folder, and the
 * records it holds. Records are built by connected(), then saved, removed or written to the file
 * by hand in damaged form, and the outcome is read back through all() and find() or from the files
 * themselves. The fixture points the store at a folder that does not exist yet below a fresh
 * temporary directory, so tests share nothing on disk. A test that writes systems.json directly
 * has to create that folder first, while save() and remove() manage without it.
 */
#include "drivekit/connected_systems.h"
#include "drivekit/json.h"
#include "parsed_url.h"
#include "platform/foundation/files.h"
#include "platform/foundation/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using drivekit::ConnectedSystem;
using drivekit::DiscoveryDocument;
using platform::foundation::Url;
namespace files = platform::foundation::files;
namespace fs = std::filesystem;

namespace {

DiscoveryDocument discovery(const char* base) {
    auto root = std::string(base);
    return DiscoveryDocument{true,
                             "Example",
                             parsedUrl(root + "api/"),
                             parsedUrl(root + "authorize"),
                             parsedUrl(root + "token"),
                             "desktop",
                             "drive",
                             {"ormvale-drive:/oauth/callback"},
                             std::nullopt,
                             std::nullopt,
                             std::nullopt};
}

// The domain identifier is derived from the same parsed address that is stored, so the record is
// consistent. Tests that need a bad identifier overwrite domainId afterwards.
ConnectedSystem connected(const char* system, const char* displayName) {
    auto systemUrl = parsedUrl(system);
    return ConnectedSystem{ConnectedSystem::domainIdFor(systemUrl), systemUrl, displayName,
                           discovery(system)};
}

} // namespace

TEST(ConnectedSystem, DomainIdIsTheHostAndAnExplicitPort) {
    struct Case {
        const char* system;
        const char* expected;
    } cases[] = {
        {"https://erp.example.com/", "erp.example.com"},
        {"https://erp.example.com:8443/", "erp.example.com-8443"},
        {"http://localhost:3000/", "localhost-3000"},
        {"https://erp.example.com:443/", "erp.example.com-443"},
        {"http://[::1]:8080/", "[::1]-8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(ConnectedSystem::domainIdFor(parsedUrl(c.system)), c.expected);
    }
}

TEST(ConnectedSystem, CamelCaseRecordAroundASnakeCaseDocument) {
    // The bytes are an en dash in UTF-8, which has to survive encoding and decoding. The last hex
    // escape ends at the space; a hex digit directly after it would be read as part of the escape.
    auto system = connected("https://erp.example.com/", "Ormvale \xE2\x80\x93 Example");
    auto json = system.encode();
    EXPECT_EQ(json.at("domainId"), "erp.example.com");
    EXPECT_EQ(json.at("system"), "https://erp.example.com/");
    EXPECT_EQ(json.at("displayName"), "Ormvale \xE2\x80\x93 Example");
    EXPECT_EQ(json.at("discovery").at("api_base"), "https://erp.example.com/api/");
    EXPECT_EQ(ConnectedSystem::decode(drivekit::JsonReader(json)), system);

    const char* required[] = {"domainId", "system", "displayName", "discovery"};
    for (const char* key : required) {
        SCOPED_TRACE(key);
        // Each round erases one key from a fresh copy, so the exception can only come from that
        // key.
        auto lacking = json;
        lacking.erase(key);
        EXPECT_THROW(ConnectedSystem::decode(drivekit::JsonReader(lacking)), drivekit::DecodingError);
    }
}

// GoogleTest builds a new fixture object for each test. Removing root afterwards also clears what
// tests place beside the container, such as group/x.json.
class ConnectedSystems : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(root); }

    // Reads the raw text past the store, to show what was written rather than what all() makes of
    // it.
    std::string fileText() const { return files::readFile(store.directory() / "systems.json"); }

    // Has to be declared before the store: members are initialised in declaration order, and the
    // store's path is built from this one.
    fs::path root = files::makeTemporaryDirectory("container");
    drivekit::ConnectedSystems store{root / "group" / "container"};
};

TEST_F(ConnectedSystems, MissingFileIsAnEmptyList) {
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(store.find("erp.example.com"), std::nullopt);
}

TEST_F(ConnectedSystems, SavedSystemsAreFoundExactly) {
    auto one = connected("https://one.example.com/", "One");
    auto two = connected("https://two.example.com:8443/", "Two");
    store.save(one);
    store.save(two);
    // The list keeps the order of saving.
    EXPECT_EQ(store.all(), (std::vector{one, two}));
    EXPECT_EQ(store.find("two.example.com-8443"), two);
    // Identifiers are compared byte for byte, so upper case does not match even though host names
    // ignore case.
    EXPECT_EQ(store.find("TWO.example.com-8443"), std::nullopt);
    // A second store over the same folder sees both records, which shows that the list lives on
    // disk and not in the first object.
    EXPECT_EQ(drivekit::ConnectedSystems(store.directory()).all(), (std::vector{one, two}));
}

TEST_F(ConnectedSystems, SavingMovesTheDomainToTheEndOnce) {
    auto one = connected("https://one.example.com/", "One");
    auto two = connected("https://two.example.com/", "Two");
    auto twoAgain = connected("https://two.example.com/", "Two, renamed");
    files::createDirectories(store.directory());
    // The list is written by hand to get a domain in it twice. Saving "two" again turns two, one,
    // two into one, twoAgain: both old entries go and the new one is appended.
    nlohmann::json list = {two.encode(), one.encode(), two.encode()};
    files::atomicWrite(store.directory() / "systems.json", list.dump());

    store.save(twoAgain);
    EXPECT_EQ(store.all(), (std::vector{one, twoAgain}));
}

// Reading is all or nothing: a valid record beside one that lacks displayName is not returned
// either. The other texts fail at the top level or, as "[1]" does, because an element is no
// record.
TEST_F(ConnectedSystems, OneBadRecordEmptiesTheList) {
    auto one = connected("https://one.example.com/", "One");
    auto lacking = one.encode();
    lacking.erase("displayName");
    const std::string damaged[] = {nlohmann::json::array({one.encode(), lacking}).dump(), "{}", "", "[1]"};
    files::createDirectories(store.directory());
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        files::atomicWrite(store.directory() / "systems.json", text);
        EXPECT_TRUE(store.all().empty());
        EXPECT_EQ(store.find("one.example.com"), std::nullopt);
    }
    // The file still holds "[1]" from the last round. Saving starts from an empty list then, so
    // the result is the new record alone.
    auto two = connected("https://two.example.com/", "Two");
    store.save(two);
    EXPECT_EQ(store.all(), std::vector{two});
}

TEST_F(ConnectedSystems, AnUnreadableFileIsKeptAsideBeforeItIsWritten) {
    auto one = connected("https://one.example.com/", "One");
    auto lacking = one.encode();
    lacking.erase("displayName");
    const std::string damaged[] = {nlohmann::json::array({one.encode(), lacking}).dump(),
                                   "{\"half\": ", "[1]"};
    auto two = connected("https://two.example.com/", "Two");
    files::createDirectories(store.directory());
    // Both save() and remove() rewrite the file, so each has to preserve text it could not read
    // before replacing it.
    for (bool removing : {false, true}) {
        for (const auto& text : damaged) {
            SCOPED_TRACE(text + (removing ? " before a removal" : " before a save"));
            // The folder is emptied in each round, otherwise copies set aside earlier would break
            // the count of exactly one.
            fs::remove_all(store.directory());
            files::createDirectories(store.directory());
            files::atomicWrite(store.directory() / "systems.json", text);
            platform::foundation::LogCapture log;

            if (removing) {
                store.remove("one.example.com");
                EXPECT_TRUE(store.all().empty());
            } else {
                store.save(two);
                EXPECT_EQ(store.all(), std::vector{two});
            }

            std::vector<fs::path> aside;
            for (const auto& entry : fs::directory_iterator(store.directory())) {
                // Only the prefix of the name is fixed here, so the copy is found by searching the
                // folder.
                if (entry.path().filename().string().starts_with("systems.json.unreadable-")) {
                    aside.push_back(entry.path());
                }
            }
            // An assertion that stops the test, because the next lines read aside[0].
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(files::readFile(aside[0]), text);
            bool logged = false;
            for (const auto& message : log.messages()) {
                // One matching message is enough, but it has to contain the actual name of the
                // copy so that a reader of the log can find it.
                logged =
                    logged || (message.starts_with("kept the unreadable list of connected systems as ") &&
                               message.find(aside[0].filename().string()) != std::string::npos);
            }
            EXPECT_TRUE(logged);
        }
    }
}

TEST_F(ConnectedSystems, AReadableOrMissingFileIsNeverKeptAside) {
    store.save(connected("https://one.example.com/", "One"));
    store.save(connected("https://two.example.com/", "Two"));
    store.remove("one.example.com");
    // Covers a first save without a file, a save over a readable list and a removal. Since
    // systems.json must be the only entry left, leftover temporary files would fail the test too.
    for (const auto& entry : fs::directory_iterator(store.directory())) {
        EXPECT_EQ(entry.path().filename(), "systems.json");
    }
}

TEST_F(ConnectedSystems, ADocumentWithAnOddAddressNeverEmptiesTheList) {
    struct Case {
        const char* member;
        const char* address;
    } cases[] = {
        {"mac", "file:///"},       {"mac", "file:///?q"},
        {"windows", "file:///#f"}, {"windows", "file://host/setup.exe"},
        {"mac", "data://x"},       {"linux", "file:///"},
    };
    auto one = connected("https://one.example.com/", "One");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.address);
        // The odd address goes through decode() here, which drops it. The record that gets saved
        // is therefore already free of it and reads back equal.
        auto body = connected("https://two.example.com/", "Two").discovery.encode();
        body["downloads"] = {{c.member, c.address}};
        auto two = ConnectedSystem{"two.example.com", parsedUrl("https://two.example.com/"), "Two",
                                   DiscoveryDocument::decode(body.dump())};
        // Later rounds start with one, two on disk. Saving "one" moves it to the end, and saving
        // "two" restores the expected order.
        store.save(one);
        store.save(two);
        EXPECT_EQ(store.all(), (std::vector{one, two}));
        // The downloads object itself is still present, so it can be dereferenced; only its
        // members are empty.
        EXPECT_FALSE(two.discovery.downloads->mac || two.discovery.downloads->windows ||
                     two.discovery.downloads->linux);
    }
}

TEST_F(ConnectedSystems, NothingIsSavedThatWouldNotReadBack) {
    auto one = connected("https://one.example.com/", "One");
    store.save(one);
    auto nonWeb = connected("https://two.example.com/", "Two");
    // Set directly on the struct, since decode() would have dropped an ftp address. Written out
    // and read back, this record would no longer equal itself, so save() refuses it.
    nonWeb.discovery.downloads =
        DiscoveryDocument::Downloads{parsedUrl("ftp://host/setup.exe"), std::nullopt, std::nullopt};
    auto badDomain = connected("https://three.example.com/", "Three");
    badDomain.domainId = "../three";
    for (const auto& system : {nonWeb, badDomain}) {
        SCOPED_TRACE(system.displayName);
        EXPECT_THROW(store.save(system), drivekit::DecodingError);
        // The refusal has to come before the file is touched: the earlier list is still complete.
        EXPECT_EQ(store.all(), std::vector{one});
    }
}

// The identifier becomes part of a file name, so it must be a single path component. Unlike a
// record that cannot be decoded, one with a bad identifier is skipped alone and the good record
// survives.
TEST_F(ConnectedSystems, DomainIdentifiersThatAreNoPathComponentAreIgnored) {
    auto good = connected("https://one.example.com/", "One");
    nlohmann::json list = nlohmann::json::array();
    const char* identifiers[] = {"../x", "..", ".", "", "a/b", "/etc/passwd"};
    for (const char* identifier : identifiers) {
        auto record = good.encode();
        record["domainId"] = identifier;
        list.push_back(record);
    }
    list.push_back(good.encode());
    files::createDirectories(store.directory());
    files::atomicWrite(store.directory() / "systems.json", list.dump());

    platform::foundation::LogCapture log;
    EXPECT_EQ(store.all(), std::vector{good});
    EXPECT_EQ(store.find("../x"), std::nullopt);
    EXPECT_TRUE(log.contains(
        R"(ignored a connected system whose domain identifier "../x" is not one path component)"));

    // "index-" + "/../../x" + ".json" would climb out of the container once a folder "index-" exists.
    files::createDirectories(store.directory() / "index-");
    // Seen from group/container, "index-/../../x.json" climbs from "index-" to the container and
    // then to group, which is exactly this file. It must outlive the removal.
    files::atomicWrite(root / "group" / "x.json", "outside");
    store.remove("/../../x");
    EXPECT_TRUE(fs::exists(root / "group" / "x.json"));
}

TEST_F(ConnectedSystems, RemovingDropsTheDomainAndItsIndexFile) {
    auto one = connected("https://one.example.com/", "One");
    auto two = connected("https://two.example.com/", "Two");
    store.save(one);
    store.save(two);
    files::atomicWrite(store.indexFile("one.example.com"), "{}");
    files::atomicWrite(store.indexFile("two.example.com"), "{}");

    store.remove("one.example.com");
    EXPECT_EQ(store.all(), std::vector{two});
    EXPECT_FALSE(fs::exists(store.indexFile("one.example.com")));
    EXPECT_TRUE(fs::exists(store.indexFile("two.example.com")));

    // Removing a domain that is not listed, and has no index file, neither throws nor changes the
    // list.
    store.remove("unknown.example.com");
    EXPECT_EQ(store.all(), std::vector{two});
}

TEST_F(ConnectedSystems, RemovingWithoutAFolderWritesAnEmptyList) {
    store.remove("one.example.com");
    EXPECT_EQ(nlohmann::json::parse(fileText()), nlohmann::json::array());
    // The keyword struct is needed because stat also names a function.
    struct stat info {};
    ASSERT_EQ(::stat(store.directory().c_str(), &info), 0);
    // The mask strips the file type bits and leaves the permissions: access for the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ConnectedSystems, FailedWritesAreReported) {
    files::createDirectories(store.directory().parent_path());
    // A regular file takes the folder's place, so the container cannot be created whatever the
    // user's permissions. Both writing calls have to report that, while all() still answers with
    // an empty list.
    files::atomicWrite(store.directory(), "a file where the container should be");
    EXPECT_THROW(store.save(connected("https://one.example.com/", "One")), fs::filesystem_error);
    EXPECT_THROW(store.remove("one.example.com"), fs::filesystem_error);
    EXPECT_TRUE(store.all().empty());
}

// Each domain has its own index file, whereas the refresh lock takes no domain and is shared by
// the whole container.
TEST_F(ConnectedSystems, NamesOfThePerSystemFiles) {
    EXPECT_EQ(store.indexFile("erp.example.com-8443"), store.directory() / "index-erp.example.com-8443.json");
    EXPECT_EQ(store.refreshLock(), store.directory() / "refresh.lock");
}
