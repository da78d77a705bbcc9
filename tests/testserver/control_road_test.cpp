#include "drive_fixture.h"
#include "testserver/control_road.h"
#include "testserver/discovery_config.h"
#include "testserver/oauth_server.h"

namespace testserver_tests {
namespace {

using nlohmann::json;
using testserver::testing::perform;

class ControlRoad : public FakeDrive {
protected:
    ApiAnswer control(const json& command, const std::optional<std::string>& secret) {
        std::vector<std::string> headers = {"Content-Type: application/json"};
        if (secret) {
            headers.push_back("Authorization: Bearer " + *secret);
        }
        return answerOf(perform({.method = "POST",
                                 .url = server.baseUrl() + testserver::ControlRoad::path,
                                 .headers = headers,
                                 .body = command.dump()}));
    }
};

TEST_F(ControlRoad, AnswersOnlyOnceOpenAndOnlyToItsSecret) {
    const std::string folder = drive.addFolder("root", "F");
    const std::string file = drive.addFile(folder, "a.txt", "one");
    const json touch = {{"command", "touch"}, {"path", "F/a.txt"}};
    EXPECT_EQ(control(touch, "guess").status, 404);

    const std::string secret = server.openControlRoad();
    EXPECT_EQ(secret.size(), 64u);
    const std::string wrongSameLength = std::string(secret.rbegin(), secret.rend());
    for (const auto& given :
         std::vector<std::optional<std::string>>{std::nullopt, "", "guess", wrongSameLength}) {
        SCOPED_TRACE(given.value_or("(none)"));
        EXPECT_EQ(control(touch, given).status, 403);
    }
    EXPECT_EQ(drive.item(file).version, 1);

    const std::string reopened = server.openControlRoad();
    EXPECT_EQ(control(touch, secret).status, 403);
    EXPECT_EQ(control(touch, reopened).status, 200);
}

TEST_F(ControlRoad, TouchGivesTheFileNewContentsThatTheChangeFeedReports) {
    const std::string folder = drive.addFolder("root", "Reports ü");
    const std::string file = drive.addFile(folder, "q1.csv", "a,b");
    const std::string secret = server.openControlRoad();
    const std::string cursor = get("sync/state").data().at("cursor");
    const std::string etag = drive.item(file).etag;

    auto answer = control({{"command", "touch"}, {"path", "/Reports ü/q1.csv"}}, secret);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.data(), json({{"key", file}, {"version", 2}}));
    EXPECT_EQ(drive.readContent(file), "a,b\nChanged on the server: version 2.\n");
    EXPECT_NE(drive.item(file).etag, etag);
    EXPECT_EQ(get("sync/changes?cursor=" + cursor).data().at("changed"), json::array({folder}));

    struct Case {
        json command;
        long status;
    } cases[] = {
        {{{"command", "touch"}, {"path", "Reports ü"}}, 404},
        {{{"command", "touch"}, {"path", "Reports ü/none.csv"}}, 404},
        {{{"command", "touch"}, {"path", ""}}, 404},
        {{{"command", "touch"}}, 400},
        {{{"command", "format"}}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.dump());
        EXPECT_EQ(control(c.command, secret).status, c.status);
    }
    EXPECT_EQ(drive.item(file).version, 2);
}

TEST_F(ControlRoad, RevokesTokensAndPausesEverythingButItself) {
    const std::string secret = server.openControlRoad();
    auto issued = server.oauth().issue();
    auto state = [&](const std::string& token) {
        return perform(
            {.url = server.apiBase() + "sync/state", .headers = {"Authorization: Bearer " + token}});
    };
    ASSERT_EQ(state(issued.accessToken).status, 200);

    ASSERT_EQ(control({{"command", "revoke_tokens"}}, secret).status, 200);
    EXPECT_EQ(state(issued.accessToken).status, 401);
    EXPECT_EQ(get("sync/state").status, 401) << "tokens accepted by hand go too";
    auto refresh = perform({.method = "POST",
                            .url = server.baseUrl() + "/oauth/token",
                            .headers = {"Content-Type: application/x-www-form-urlencoded"},
                            .body = std::string("client_id=") + testserver::DiscoveryConfig::clientId +
                                    "&grant_type=refresh_token&refresh_token=" + issued.refreshToken});
    EXPECT_EQ(json::parse(refresh.body).value("error", ""), "invalid_grant");
    auto renewed = server.oauth().issue();
    EXPECT_EQ(state(renewed.accessToken).status, 200);

    ASSERT_EQ(control({{"command", "pause"}}, secret).status, 200);
    auto dropped = state(renewed.accessToken);
    EXPECT_NE(dropped.error, CURLE_OK);
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(perform({.url = server.baseUrl() + "/.well-known/ormvale-desktop"}).status, 0);
    ASSERT_EQ(control({{"command", "resume"}}, secret).status, 200);
    EXPECT_EQ(state(renewed.accessToken).status, 200);
}

} // namespace
} // namespace testserver_tests
