#include "testserver/node_json.h"

#include "platform/foundation/iso8601.h"
#include "platform/foundation/url.h"

namespace testserver {

namespace iso8601 = platform::foundation::iso8601;
namespace percent = platform::foundation::percent;

nlohmann::json nodeJson(const DriveNode& node, const std::string& baseUrl) {
    nlohmann::json json = {
        {"key", node.key},
        {"kind", node.kind},
        {"name", node.name},
        {"is_collection", node.isCollection},
        {"fixed", node.fixed},
        {"can_contain", node.canContain},
        {"read_only", node.readOnly},
        {"created_at", iso8601::format(node.createdAt)},
        {"modified_at", iso8601::format(node.modifiedAt)},
        {"web_url", baseUrl + "/drive/" + percent::encode(node.key)},
    };
    if (!node.isCollection) {
        json["size"] = node.size();
        json["mime"] = node.mime;
        json["etag"] = node.etag;
        json["version"] = node.version;
    }
    return json;
}

nlohmann::json nodeAnswerJson(const DriveNode& node, const std::string& baseUrl) {
    nlohmann::json answer = {{"node", nodeJson(node, baseUrl)}};
    if (!node.parent.empty()) {
        answer["parent"] = node.parent;
    }
    return answer;
}

} // namespace testserver
