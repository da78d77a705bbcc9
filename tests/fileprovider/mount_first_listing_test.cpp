// A folder's first listing and the change feed meet: what the feed brings while the listing is under
// way is seen, however late the listing is answered.

#include "mounted_drive.h"
#include "testserver/node_json.h"

#include <algorithm>
#include <future>
#include <gmock/gmock.h>
#include <iostream>

namespace extension_test {
namespace {

using ::testing::UnorderedElementsAre;

class MountFirstListing : public MountedDrive {
protected:
    // The folder's listing as the server answers it now.
    std::string listingOf(const std::string& key) {
        nlohmann::json children = nlohmann::json::array();
        for (const auto& child : drive.list(key)) {
            children.push_back(testserver::nodeJson(child, server.baseUrl()));
        }
        return nlohmann::json{
            {"data",
             {{"node", testserver::nodeJson(*drive.find(key), server.baseUrl())}, {"children", children}}},
            {"meta", {{"current_page", 1}, {"per_page", 1000}, {"last_page", 1}, {"total", children.size()}}}}
            .dump();
    }
};

TEST_F(MountFirstListing, WhatTheFeedBroughtMeanwhileOutlivesALateListing) {
    std::string docs = drive.addFolder("root", "Docs");
    drive.addFile(docs, "early.txt", "early");
    EXPECT_THAT(namesIn(folder), UnorderedElementsAre("Docs"));
    // Answered long after the feed below was followed, with the folder as it was before.
    server.script("GET", "/api/sync/children",
                  {{.body = listingOf(docs), .delay = std::chrono::seconds(10)}});
    auto listed = std::async(std::launch::async, [&] { return namesIn(folder / "Docs"); });
    ASSERT_TRUE(eventually([&] { return std::ranges::count(listedKeys(), docs) > 0; }));

    drive.addFile(docs, "late.txt", "late");
    refresh();
    // On a machine too busy to follow the feed within the delay the listing comes first; what the
    // folder shows must then agree all the same.
    if (listed.wait_for(std::chrono::seconds(0)) != std::future_status::timeout) {
        std::cerr << "the listing was answered before the feed was followed\n";
    }

    listed.get();
    refresh();
    EXPECT_THAT(namesIn(folder / "Docs"), UnorderedElementsAre("early.txt", "late.txt"));
    EXPECT_EQ(readFile(folder / "Docs" / "late.txt"), "late");
}

} // namespace
} // namespace extension_test
