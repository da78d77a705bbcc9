#include "testserver/sync_routes.h"

#include "platform/foundation/unique_fd.h"
#include "testserver/etag_condition.h"
#include "testserver/node_json.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace testserver {

using nlohmann::json;
using platform::foundation::UniqueFd;

namespace {

constexpr std::size_t downloadChunk = 1024 * 1024;

Refusal invalidRequest(const std::string& message) {
    return Refusal(400, "invalid_request", message);
}

std::optional<std::int64_t> integer(const std::string& text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::int64_t positiveQuery(const Exchange& exchange, const std::string& name, std::int64_t fallback) {
    auto text = exchange.record().queryValue(name);
    if (!text) {
        return fallback;
    }
    auto value = integer(*text);
    if (!value || *value < 1) {
        throw invalidRequest("\"" + name + "\" must be a whole number of at least 1.");
    }
    return *value;
}

// A member that must be a string when present; null counts as absent.
std::optional<std::string> optionalText(const json& body, const char* name) {
    if (!body.contains(name) || body[name].is_null()) {
        return std::nullopt;
    }
    if (!body[name].is_string()) {
        throw invalidRequest(std::string("\"") + name + "\" must be a string.");
    }
    return body[name].get<std::string>();
}

std::string requiredText(const json& body, const char* name) {
    auto text = optionalText(body, name);
    if (!text) {
        throw invalidRequest(std::string("\"") + name + "\" is required.");
    }
    return *text;
}

std::int64_t requiredInteger(const json& body, const char* name) {
    if (!body.contains(name) || !body[name].is_number_integer()) {
        throw invalidRequest(std::string("\"") + name + "\" must be a whole number.");
    }
    return body[name].get<std::int64_t>();
}

} // namespace

SyncRoutes::SyncRoutes(FakeDrive& drive, ChunkedUploads& uploads, const ContentStore& store,
                       std::string baseUrl)
    : drive_(drive), uploads_(uploads), store_(store), baseUrl_(std::move(baseUrl)) {}

void SyncRoutes::install(Router& router) {
    auto on = [&](const char* method, const char* pattern, auto member, auto... names) {
        router.add(method, pattern,
                   [this, member, names...](Exchange& exchange, const PathCaptures& captures) {
                       (this->*member)(exchange, captures.at(names)...);
                   });
    };
    on("GET", "/api/sync/state", &SyncRoutes::state);
    on("GET", "/api/sync/children", &SyncRoutes::children);
    on("GET", "/api/sync/items/{key}", &SyncRoutes::item, "key");
    on("PATCH", "/api/sync/items/{key}", &SyncRoutes::update, "key");
    on("DELETE", "/api/sync/items/{key}", &SyncRoutes::remove, "key");
    on("GET", "/api/sync/items/{key}/content", &SyncRoutes::download, "key");
    on("PUT", "/api/sync/items/{key}/content", &SyncRoutes::replace, "key");
    on("POST", "/api/sync/items/{key}/folders", &SyncRoutes::createFolder, "key");
    on("PUT", "/api/sync/items/{key}/new", &SyncRoutes::createFile, "key");
    on("GET", "/api/sync/changes", &SyncRoutes::changes);
    on("POST", "/api/sync/uploads/start", &SyncRoutes::startUpload);
    on("POST", "/api/sync/uploads/{id}/parts", &SyncRoutes::partAddresses, "id");
    on("POST", "/api/sync/uploads/{id}/complete", &SyncRoutes::completeUpload, "id");
    on("POST", "/api/sync/uploads/{id}/abort", &SyncRoutes::abortUpload, "id");
    on("PUT", "/bucket/{id}/{number}", &SyncRoutes::storePart, "id", "number");
}

void SyncRoutes::answerNode(Exchange& exchange, const DriveNode& node) {
    exchange.answerData(nodeAnswerJson(node, baseUrl_));
}

ContentRef SyncRoutes::receiveContent(Exchange& exchange) {
    ContentWriter writer(store_);
    exchange.readBody([&](const char* data, std::size_t size) { writer.append(data, size); });
    return writer.finish();
}

void SyncRoutes::state(Exchange& exchange) {
    DriveStateSnapshot state = drive_.state();
    DriveSettings settings = drive_.settings();
    json children = json::array();
    for (const auto& child : state.children) {
        children.push_back(nodeJson(child, baseUrl_));
    }
    exchange.answerData({
        {"cursor", state.cursor},
        {"user_name", settings.userName},
        {"max_upload_bytes", settings.maxUploadBytes},
        {"direct_upload_from_bytes", settings.directUploadFromBytes},
        {"root", nodeJson(state.root, baseUrl_)},
        {"children", children},
    });
}

void SyncRoutes::children(Exchange& exchange) {
    auto key = exchange.record().queryValue("key");
    if (!key) {
        throw invalidRequest("\"key\" is required.");
    }
    std::int64_t page = positiveQuery(exchange, "page", 1);
    std::int64_t perPage = positiveQuery(exchange, "per_page", 1000);
    ChildrenSlice slice = drive_.children(*key, page, perPage);
    json children = json::array();
    for (const auto& child : slice.children) {
        children.push_back(nodeJson(child, baseUrl_));
    }
    exchange.answerJson(200, {
                                 {"data", {{"node", nodeJson(slice.node, baseUrl_)}, {"children", children}}},
                                 {"meta",
                                  {{"current_page", page},
                                   {"per_page", perPage},
                                   {"last_page", slice.lastPage},
                                   {"total", slice.total}}},
                             });
}

void SyncRoutes::item(Exchange& exchange, const std::string& key) {
    answerNode(exchange, drive_.item(key));
}

void SyncRoutes::download(Exchange& exchange, const std::string& key) {
    DriveNode file = drive_.item(key);
    if (file.isCollection) {
        throw Refusal(400, "not_a_file", "The item is not a file.");
    }
    if (file.size() == 0) {
        exchange.answer(200, "", {{"Content-Type", file.mime}});
        return;
    }
    auto fd = std::make_shared<UniqueFd>(::open(file.content->path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!*fd) {
        throw std::system_error(errno, std::generic_category(), "cannot open content");
    }
    auto buffer = std::make_shared<std::vector<char>>(downloadChunk);
    // The provider holds the content version, so a replacement during the download does not change it.
    exchange.answerStream(
        std::size_t(file.size()), file.mime,
        [content = file.content, fd, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
            ssize_t count =
                ::pread(fd->get(), buffer->data(), std::min(length, buffer->size()), off_t(offset));
            return count > 0 && sink.write(buffer->data(), size_t(count));
        });
}

void SyncRoutes::replace(Exchange& exchange, const std::string& key) {
    drive_.checkCanReplace(key);
    auto condition = exchange.record().header("If-Match");
    ContentRef content = receiveContent(exchange);
    answerNode(exchange,
               drive_.replaceContent(key, std::move(content),
                                     condition ? std::optional(etagOfCondition(*condition)) : std::nullopt));
}

void SyncRoutes::createFolder(Exchange& exchange, const std::string& parent) {
    json body = exchange.readJsonObject();
    answerNode(exchange, drive_.createFolder(parent, requiredText(body, "name"),
                                             exchange.record().header("Idempotency-Key")));
}

void SyncRoutes::createFile(Exchange& exchange, const std::string& parent) {
    auto name = exchange.record().queryValue("name");
    if (!name) {
        throw invalidRequest("\"name\" is required.");
    }
    auto idempotencyKey = exchange.record().header("Idempotency-Key");
    if (idempotencyKey) {
        if (auto earlier = drive_.idempotentResult(*idempotencyKey)) {
            exchange.drainBody();
            answerNode(exchange, *earlier);
            return;
        }
    }
    drive_.checkCanCreateIn(parent);
    ContentRef content = receiveContent(exchange);
    answerNode(exchange, drive_.createFile(parent, *name, std::move(content), idempotencyKey));
}

void SyncRoutes::update(Exchange& exchange, const std::string& key) {
    json body = exchange.readJsonObject();
    answerNode(exchange, drive_.update(key, optionalText(body, "name"), optionalText(body, "parent")));
}

void SyncRoutes::remove(Exchange& exchange, const std::string& key) {
    drive_.deleteItem(key);
    exchange.answerData(json::object());
}

void SyncRoutes::changes(Exchange& exchange) {
    if (auto delay = drive_.settings().changesDelay; delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
    ChangesPage page = drive_.changes(exchange.record().queryValue("cursor").value_or(""));
    exchange.answerData({
        {"cursor", page.cursor},
        {"changed", page.changed},
        {"resync_required", page.resyncRequired},
        {"more", page.more},
    });
}

void SyncRoutes::startUpload(Exchange& exchange) {
    json body = exchange.readJsonObject();
    UploadSession session = uploads_.start({
        .name = requiredText(body, "name"),
        .size = requiredInteger(body, "size"),
        .parent = optionalText(body, "parent"),
        .replaces = optionalText(body, "replaces"),
        .expectedEtag = optionalText(body, "expected_etag"),
    });
    exchange.answerData({{"id", session.id}, {"part_bytes", session.partBytes}, {"parts", session.parts}});
}

void SyncRoutes::partAddresses(Exchange& exchange, const std::string& id) {
    json body = exchange.readJsonObject();
    if (!body.contains("part_numbers") || !body["part_numbers"].is_array()) {
        throw invalidRequest("\"part_numbers\" must be a list of whole numbers.");
    }
    std::vector<std::int64_t> numbers;
    for (const auto& number : body["part_numbers"]) {
        if (!number.is_number_integer()) {
            throw invalidRequest("\"part_numbers\" must be a list of whole numbers.");
        }
        numbers.push_back(number.get<std::int64_t>());
    }
    json urls = json::object();
    for (const auto& [number, signature] : uploads_.signParts(id, numbers)) {
        urls[std::to_string(number)] =
            baseUrl_ + "/bucket/" + id + "/" + std::to_string(number) + "?sig=" + signature;
    }
    exchange.answerData({{"urls", urls}});
}

void SyncRoutes::completeUpload(Exchange& exchange, const std::string& id) {
    json body = exchange.readJsonObject();
    if (!body.contains("parts") || !body["parts"].is_array()) {
        throw invalidRequest("\"parts\" must be a list.");
    }
    std::vector<std::pair<std::int64_t, std::string>> parts;
    for (const auto& part : body["parts"]) {
        if (!part.is_object()) {
            throw invalidRequest("Every part must be an object.");
        }
        parts.emplace_back(requiredInteger(part, "part_number"), requiredText(part, "etag"));
    }
    answerNode(exchange, uploads_.complete(id, parts));
}

void SyncRoutes::abortUpload(Exchange& exchange, const std::string& id) {
    uploads_.abort(id);
    exchange.answerData(json::object());
}

void SyncRoutes::storePart(Exchange& exchange, const std::string& id, const std::string& numberText) {
    auto number = integer(numberText);
    std::string signature = exchange.record().queryValue("sig").value_or("");
    if (!number) {
        throw Refusal(404, "not_found", "No such part.");
    }
    uploads_.checkPart(id, *number, signature);
    ContentRef content = receiveContent(exchange);
    exchange.answer(200, "", {{"ETag", uploads_.storePart(id, *number, signature, std::move(content))}});
}

} // namespace testserver
