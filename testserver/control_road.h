#pragma once

#include "testserver/fake_drive.h"
#include "testserver/router.h"

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace testserver {

// How a second process of the same user changes the running server: POST "/demo/control" from a
// loopback peer with "Authorization: Bearer <secret>" and one JSON command, answered {"data": …} or as a
// refusal. The road is closed (404) until opened; the secret lives only in memory and in the file the
// opener hands it to. Commands:
//   {"command": "touch", "path": "Folder/file.txt"}  new contents and version of the file at the path
//   {"command": "revoke_tokens"}                     every token issued so far is refused
//   {"command": "pause"} / {"command": "resume"}     stop and start answering every other request
class ControlRoad {
public:
    static constexpr const char* path = "/demo/control";

    struct Actions {
        std::function<void()> revokeTokens;
        std::function<void(bool answering)> setAnswering;
    };

    ControlRoad(FakeDrive& drive, Actions actions);
    void install(Router& router);

    // A fresh random secret; any earlier one stops working.
    std::string open();

    // What a touch makes of a file's contents: the old ones and a line naming the new version, so that
    // the change shows in any text file.
    static std::string touchedContent(const std::string& content, std::int64_t newVersion);

private:
    void serve(Exchange& exchange);
    void checkSecret(const Exchange& exchange) const;
    nlohmann::json run(const nlohmann::json& command);
    nlohmann::json touch(const std::string& path);

    FakeDrive& drive_;
    Actions actions_;
    mutable std::mutex mutex_;
    std::optional<std::string> secret_;
};

} // namespace testserver
