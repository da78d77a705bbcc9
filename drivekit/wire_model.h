#pragma once

#include "drivekit/drive_entry.h"
#include "drivekit/json_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace drivekit {

// The answer that opens a sync.
struct DriveState {
    std::string cursor;
    std::string userName;
    std::int64_t maxUploadBytes = 0;
    std::int64_t directUploadFromBytes = 0;
    DriveEntry root;
    std::vector<DriveEntry> children;

    static DriveState decode(const JsonReader& reader);
};

// One page of the change feed: the collections whose contents changed since the cursor given.
struct ChangesPage {
    std::string cursor;
    std::vector<std::string> changed;
    bool resyncRequired = false;
    bool more = false;

    static ChangesPage decode(const JsonReader& reader);
};

struct ChildrenPage {
    DriveEntry node;
    std::vector<DriveEntry> children;

    static ChildrenPage decode(const JsonReader& reader);
};

struct PageMeta {
    std::int64_t lastPage = 0;

    static PageMeta decode(const JsonReader& reader);
};

// The opening answer of a chunked upload.
struct UploadStart {
    std::string id;
    std::int64_t partBytes = 0;
    std::int64_t parts = 0;

    static UploadStart decode(const JsonReader& reader);
};

std::vector<DriveEntry> decodeEntries(const JsonReader& reader);

} // namespace drivekit
