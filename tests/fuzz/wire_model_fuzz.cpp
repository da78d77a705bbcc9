#include "drivekit/json.h"
#include "drivekit/sync_api.h"
#include "drivekit/wire_model.h"
#include "fuzz_target.h"

namespace {

using namespace drivekit;

// What the index writes of an entry reads back as the same entry, from the first writing on (a fraction of
// a second is dropped by the first).
void checkEntry(const DriveEntry& entry) {
    auto written = DriveEntry::decode(JsonReader(Json::parse(Json::serialize(entry.encode()))));
    auto again = DriveEntry::decode(JsonReader(Json::parse(Json::serialize(written.encode()))));
    fuzz::require(again == written, "an entry written for the index reads back as itself");
    fuzz::require(!entry.webUrl || written.webUrl == entry.webUrl, "a web address survives the index");
    std::hash<DriveEntry>{}(entry);
}

template <typename Decode>
void tryDecode(std::string_view body, Decode decode) {
    try {
        decode(body);
    } catch (const DecodingError&) {
    }
}

} // namespace

// Every answer body of the sync API, read the way its operation reads it.
FUZZ_TARGET(wire_model) {
    tryDecode(input, [](std::string_view body) {
        if (auto state = Json::Envelope<DriveState>::decode(body).data) {
            checkEntry(state->root);
            for (const auto& child : state->children) {
                checkEntry(child);
            }
        }
    });
    tryDecode(input, [](std::string_view body) { Json::Envelope<ChangesPage>::decode(body); });
    tryDecode(input, [](std::string_view body) {
        auto value = Json::parse(body);
        auto page = SyncAPI::PagedAnswer::decode(JsonReader(value));
        if (page.data) {
            checkEntry(page.data->node);
        }
    });
    tryDecode(input, [](std::string_view body) {
        if (auto answer = Json::Envelope<SyncAPI::NodeAnswer>::decode(body).data; answer && answer->node) {
            checkEntry(*answer->node);
        }
    });
    tryDecode(input, [](std::string_view body) { Json::Envelope<UploadStart>::decode(body); });
    tryDecode(input, [](std::string_view body) { Json::Envelope<SyncAPI::PartUrls>::decode(body); });
    tryDecode(input, [](std::string_view body) { Json::Envelope<SyncAPI::EmptyAnswer>::decode(body); });
    Json::Refusal::read(input);
}
