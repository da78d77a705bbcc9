/*
 * Serves the control endpoint of the demo server. install() registers the route, but requests get
 * a 404 until open() has made a secret. Each request then passes checkSecret() before its body is
 * read, and run() either changes the drive itself or calls one of the given actions. The mutex
 * guards only the secret, which open() may replace while requests are being served.
 */
#include "testserver/control_road.h"

#include "platform/foundation/secure_random.h"
#include "testserver/loopback_peer.h"

#include <openssl/crypto.h>

namespace testserver {

namespace {

// Splits a path at its slashes and drops empty names, so "/Folder//file.txt" gives "Folder" and
// "file.txt". Without a further slash, find() returns npos and min() cuts it to the path's end;
// start then moves past the size and the loop stops.
std::vector<std::string> namesOf(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) {
            names.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return names;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. The sizes are compared
// first because it reads secret.size() bytes from both sides.
bool equalSecrets(const std::string& given, const std::string& secret) {
    return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

} // namespace

ControlRoad::ControlRoad(FakeDrive& drive, Actions actions) : drive_(drive), actions_(std::move(actions)) {}

void ControlRoad::install(Router& router) {
    router.add("POST", path, [this](Exchange& exchange, const PathCaptures&) { serve(exchange); });
}

std::string ControlRoad::open() {
    std::lock_guard lock(mutex_);
    secret_ = platform::foundation::randomHex(32);
    return *secret_;
}

// For "a" and version 3 the result is "a", then "Changed on the server: version 3." on its own
// line. Empty content gets no leading blank line.
std::string ControlRoad::touchedContent(const std::string& content, std::int64_t newVersion) {
    std::string touched = content;
    if (!touched.empty() && touched.back() != '\n') {
        touched += '\n';
    }
    return touched + "Changed on the server: version " + std::to_string(newVersion) + ".\n";
}

void ControlRoad::checkSecret(const Exchange& exchange) const {
    std::lock_guard lock(mutex_);
    if (!secret_) {
        throw Refusal(404, "not_found", "No such endpoint.");
    }
    constexpr std::string_view scheme = "Bearer ";
    auto header = exchange.record().header("Authorization").value_or("");
    // The scheme is tested before substr(), which would throw on a header shorter than the scheme.
    if (!isLoopbackAddress(exchange.remoteAddress()) || !header.starts_with(scheme) ||
        !equalSecrets(header.substr(scheme.size()), *secret_)) {
        throw Refusal(403, "forbidden", "The control secret is missing or wrong.");
    }
}

void ControlRoad::serve(Exchange& exchange) {
    checkSecret(exchange);
    exchange.answerData(run(exchange.readJsonObject()));
}

nlohmann::json ControlRoad::run(const nlohmann::json& command) {
    const std::string name = command.value("command", "");
    if (name == "touch") {
        return touch(command.at("path").get<std::string>());
    }
    if (name == "revoke_tokens") {
        actions_.revokeTokens();
    } else if (name == "pause" || name == "resume") {
        // "pause" passes false and "resume" passes true.
        actions_.setAnswering(name == "resume");
    } else {
        throw Refusal(400, "invalid_request", "Unknown command \"" + name + "\".");
    }
    return nlohmann::json::object();
}

nlohmann::json ControlRoad::touch(const std::string& path) {
    auto names = namesOf(path);
    // A path without names, such as "/", stands for no file and skips the look-up.
    auto file = names.empty() ? std::nullopt : drive_.findPath(names);
    if (!file || file->isCollection) {
        throw Refusal(404, "not_found", "No file at " + path + ".");
    }
    // The text must exist before the write, so it names the next version by adding one; the answer
    // reads the item again to report the version actually stored.
    drive_.touch(file->key, touchedContent(drive_.readContent(file->key), file->version + 1));
    auto touched = drive_.item(file->key);
    return {{"key", touched.key}, {"version", touched.version}};
}

} // namespace testserver
