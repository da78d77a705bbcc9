#pragma once

#include "testserver/drive_node.h"

#include <nlohmann/json.hpp>
#include <string>

namespace testserver {

// A node as the sync API writes it; its "web_url" lies under `baseUrl`.
nlohmann::json nodeJson(const DriveNode& node, const std::string& baseUrl);

// {"node": …, "parent": the parent's key}, without "parent" for the root.
nlohmann::json nodeAnswerJson(const DriveNode& node, const std::string& baseUrl);

} // namespace testserver
