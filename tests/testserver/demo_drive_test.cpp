#include "authorization_form.h"
#include "drive_fixture.h"
#include "testserver/demo_drive.h"
#include "testserver/demo_system.h"
#include "testserver/html_page.h"

#include <cstring>
#include <set>

namespace testserver_tests {
namespace {

using nlohmann::json;
using testserver::testing::perform;

// Every entry below the root through the sync API, by its path of names.
std::map<std::string, json> listAll(FakeDrive& t) {
    std::map<std::string, json> entries;
    std::vector<std::pair<std::string, std::string>> folders = {{"", "root"}};
    while (!folders.empty()) {
        auto [path, key] = folders.back();
        folders.pop_back();
        const ApiAnswer listing = t.get("sync/children?key=" + key);
        for (const auto& child : listing.data().at("children")) {
            std::string childPath = path + (path.empty() ? "" : "/") + child.at("name").get<std::string>();
            entries[childPath] = child;
            if (child.at("is_collection")) {
                folders.emplace_back(childPath, child.at("key"));
            }
        }
    }
    return entries;
}

class DemoDrive : public FakeDrive {
protected:
    DemoDrive() { testserver::DemoSystem::start(server); }

    std::string keyOf(const std::string& path) {
        std::vector<std::string> names;
        for (size_t start = 0; start <= path.size();) {
            size_t slash = std::min(path.find('/', start), path.size());
            names.push_back(path.substr(start, slash - start));
            start = slash + 1;
        }
        return drive.findPath(names).value().key;
    }
};

TEST_F(DemoDrive, LooksLikeACompanysDrive) {
    auto root = namesOf(get("sync/state").data().at("children"));
    EXPECT_EQ(std::set<std::string>(root.begin(), root.end()),
              (std::set<std::string>{"Administration", "Contracts", "Finance", "Marketing", "Objects",
                                     "Projects", "Templates", "Welcome.txt"}));

    auto entries = listAll(*this);
    std::map<std::string, int> filesByExtension;
    int files = 0;
    for (const auto& [path, entry] : entries) {
        if (!entry.at("is_collection")) {
            ++files;
            ++filesByExtension[path.substr(path.rfind('.') + 1)];
        }
    }
    EXPECT_GE(files, 250);
    EXPECT_LE(files, 500);
    for (const char* extension : {"txt", "csv", "md", "html", "pdf"}) {
        EXPECT_GE(filesByExtension[extension], 3) << extension;
    }

    struct Listing {
        const char* folder;
        const char* kind;
        const char* childKind;
    };
    for (const Listing& listing :
         {Listing{"Contracts", "contracts", "contract"}, Listing{"Objects", "objects", "object"}}) {
        SCOPED_TRACE(listing.folder);
        const json& list = entries.at(listing.folder);
        EXPECT_EQ(list.at("kind"), listing.kind);
        EXPECT_EQ(list.at("fixed"), true);
        EXPECT_EQ(list.at("can_contain"), false);
        int members = 0;
        for (const auto& [path, entry] : entries) {
            if (path.starts_with(std::string(listing.folder) + "/") &&
                path.find('/', std::strlen(listing.folder) + 1) == std::string::npos) {
                ++members;
                EXPECT_EQ(entry.at("kind"), listing.childKind) << path;
                EXPECT_EQ(entry.at("fixed"), true) << path;
                EXPECT_EQ(entry.at("can_contain"), true) << path;
                EXPECT_EQ(entry.at("read_only"), false) << path;
                EXPECT_TRUE(entries.contains(path + "/Contract.pdf") ||
                            entries.contains(path + "/Floor plan.pdf"))
                    << path;
            } else if (path.starts_with(std::string(listing.folder) + "/")) {
                EXPECT_EQ(entry.at("kind"), "document") << path;
                EXPECT_EQ(entry.at("fixed"), false) << path;
            }
        }
        EXPECT_GE(members, 10);
    }

    const json& templates = entries.at(testserver::DemoDrive::fixedFolder);
    EXPECT_EQ(templates.at("fixed"), true);
    EXPECT_EQ(templates.at("read_only"), true);
    EXPECT_EQ(templates.at("can_contain"), false);
    for (const auto& [path, entry] : entries) {
        if (path.starts_with(std::string(testserver::DemoDrive::fixedFolder) + "/")) {
            EXPECT_EQ(entry.at("read_only"), true) << path;
            EXPECT_EQ(entry.at("fixed"), true) << path;
        } else if (path != testserver::DemoDrive::fixedFolder && !path.starts_with("Contracts") &&
                   !path.starts_with("Objects")) {
            EXPECT_FALSE(entry.at("fixed") || entry.at("read_only")) << path;
        }
    }
}

TEST_F(DemoDrive, TheFixedFolderRefusesEveryChange) {
    const std::string folder = keyOf(testserver::DemoDrive::fixedFolder);
    const std::string inside = drive.list(folder).front().key;
    const std::string outside = keyOf("Welcome.txt");
    auto before = drive.tree();
    struct Case {
        const char* name;
        std::function<ApiAnswer(FakeDrive&)> request;
    } cases[] = {
        {"new folder",
         [&](FakeDrive& t) {
             return t.sendJson("POST", "sync/items/" + folder + "/folders", {{"name", "N"}});
         }},
        {"new file",
         [&](FakeDrive& t) { return t.api("PUT", "sync/items/" + folder + "/new?name=n.txt", {}, "n"); }},
        {"rename folder",
         [&](FakeDrive& t) {
             return t.sendJson("PATCH", "sync/items/" + folder, {{"name", "T"}});
         }},
        {"delete folder", [&](FakeDrive& t) { return t.api("DELETE", "sync/items/" + folder); }},
        {"replace file",
         [&](FakeDrive& t) {
             return t.api("PUT", "sync/items/" + inside + "/content", {"If-Match: *"}, "x");
         }},
        {"rename file",
         [&](FakeDrive& t) {
             return t.sendJson("PATCH", "sync/items/" + inside, {{"name", "x.md"}});
         }},
        {"move file out",
         [&](FakeDrive& t) {
             return t.sendJson("PATCH", "sync/items/" + inside, {{"parent", "root"}});
         }},
        {"delete file", [&](FakeDrive& t) { return t.api("DELETE", "sync/items/" + inside); }},
        {"move a file in",
         [&](FakeDrive& t) {
             return t.sendJson("PATCH", "sync/items/" + outside, {{"parent", folder}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request(*this).status, 403);
    }
    EXPECT_EQ(drive.tree(), before);
}

TEST_F(DemoDrive, TheEvidenceFileRefusesDeletionWithItsCode) {
    const std::string evidence = keyOf(testserver::DemoDrive::evidenceFile);
    auto refused = api("DELETE", "sync/items/" + evidence);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.code(), "file_is_evidence");
    EXPECT_TRUE(drive.find(evidence).has_value());

    const std::string contract = drive.find(evidence)->parent;
    std::string sibling;
    for (const auto& child : drive.list(contract)) {
        if (child.key != evidence) {
            sibling = child.key;
        }
    }
    EXPECT_EQ(api("DELETE", "sync/items/" + sibling).status, 200);
    EXPECT_FALSE(drive.find(sibling).has_value());
}

TEST_F(DemoDrive, EveryWebAddressAnswersAPageNamingTheEntry) {
    auto entries = listAll(*this);
    entries["(root)"] = get("sync/state").data().at("root");
    for (const auto& [path, entry] : entries) {
        SCOPED_TRACE(path);
        auto page = perform({.url = entry.at("web_url").get<std::string>()});
        ASSERT_EQ(page.status, 200);
        EXPECT_TRUE(page.header("Content-Type").value_or("").starts_with("text/html"));
        EXPECT_NE(
            page.body.find("<h1>" + testserver::htmlEscape(entry.at("name").get<std::string>()) + "</h1>"),
            std::string::npos);
    }
    EXPECT_EQ(perform({.url = server.baseUrl() + "/drive/no-such-key"}).status, 404);
}

TEST_F(DemoDrive, TheSystemsAddressShowsTheDrivesRoot) {
    auto page = perform({.url = server.baseUrl() + "/"});
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.header("Content-Type").value_or("").starts_with("text/html"));
    auto root = get("sync/state").data().at("root");
    EXPECT_NE(page.body.find("<h1>" + testserver::htmlEscape(root.at("name").get<std::string>()) + "</h1>"),
              std::string::npos);
    auto children = drive.list(testserver::FakeDrive::rootKey);
    ASSERT_FALSE(children.empty());
    for (const auto& child : children) {
        SCOPED_TRACE(child.name);
        EXPECT_NE(page.body.find(">" + testserver::htmlEscape(child.name) + "</a>"), std::string::npos);
    }
}

TEST(DemoDriveStarts, MakeTheSameEntriesEveryTime) {
    auto snapshot = [] {
        testserver::TestServer server;
        testserver::DemoSystem::start(server);
        std::map<std::string, std::string> entries;
        std::vector<std::pair<std::string, std::string>> folders = {{"", "root"}};
        while (!folders.empty()) {
            auto [path, key] = folders.back();
            folders.pop_back();
            for (const auto& child : server.drive().list(key)) {
                std::string childPath = path + "/" + child.name;
                entries[childPath] = child.key + " " + child.kind + " " + child.etag + " " +
                                     std::to_string(child.fixed) + std::to_string(child.readOnly) +
                                     std::to_string(child.canContain) +
                                     (child.isCollection ? "" : " " + server.drive().readContent(child.key));
                if (child.isCollection) {
                    folders.emplace_back(childPath, child.key);
                }
            }
        }
        return entries;
    };
    auto first = snapshot();
    EXPECT_GE(first.size(), 250u);
    EXPECT_EQ(snapshot(), first);
}

TEST(DemoSystem, NamesItselfDemoAndSignsInThroughThePage) {
    testserver::TestServer server;
    testserver::DemoSystem::start(server);
    auto document = json::parse(perform({.url = server.baseUrl() + "/.well-known/ormvale-desktop"}).body);
    EXPECT_EQ(document.at("name"), "Demo");
    EXPECT_EQ(document.at("enabled"), true);
    EXPECT_FALSE(document.at("client_id").get<std::string>().empty());

    auto tokens = testserver::testing::signInThroughPage(server.baseUrl(), document.at("client_id"));
    EXPECT_EQ(perform({.url = document.at("api_base").get<std::string>() + "sync/state",
                       .headers = {"Authorization: Bearer " + tokens.accessToken}})
                  .status,
              200);
}

} // namespace
} // namespace testserver_tests
