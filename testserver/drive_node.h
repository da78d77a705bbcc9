#pragma once

#include "platform/foundation/instant.h"
#include "testserver/content_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testserver {

// One collection or file of the fake drive, as the server holds it.
struct DriveNode {
    std::string key;
    std::string kind;
    std::string name;
    bool isCollection = false;
    bool fixed = false;
    bool canContain = false;
    bool readOnly = false;
    std::string mime;         // files only
    std::string etag;         // files only; changes with every new content
    std::int64_t version = 0; // files only; counts the contents from 1
    platform::foundation::Instant createdAt;
    platform::foundation::Instant modifiedAt;
    std::string parent;                // "" for the root
    ContentRef content;                // files only
    std::vector<std::string> children; // collections only: keys in listing order

    std::int64_t size() const { return content ? content->size() : 0; }
};

} // namespace testserver
