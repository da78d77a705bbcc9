/*
 * Posts one JSON command to the demo server on this machine and returns the "data" member of its
 * answer. No answer, a status other than 200 or a body without "data" is reported as a
 * ControlError.
 */
#include "testserver/control_client.h"

#include "testserver/control_road.h"

#include <httplib.h>

namespace testserver {

nlohmann::json sendControlCommand(const ControlAddress& address, const nlohmann::json& command) {
    // The host is fixed because ControlRoad::checkSecret refuses peers that are not loopback.
    httplib::Client client("127.0.0.1", address.port);
    client.set_connection_timeout(5);
    auto answer = client.Post(ControlRoad::path, {{"Authorization", "Bearer " + address.secret}},
                              command.dump(), "application/json");
    if (!answer) {
        throw ControlError("The demo server on port " + std::to_string(address.port) + " does not answer.");
    }
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which fails
    // is_object() below.
    auto body = nlohmann::json::parse(answer->body, nullptr, false);
    if (answer->status != 200 || !body.is_object() || !body.contains("data")) {
        std::string message = body.is_object() ? body.value("message", "") : "";
        throw ControlError(
            message.empty() ? "The demo server answered " + std::to_string(answer->status) + "." : message);
    }
    return body.at("data");
}

} // namespace testserver
