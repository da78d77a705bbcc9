#include "drivekit/wire_model.h"

namespace drivekit {

std::vector<DriveEntry> decodeEntries(const JsonReader& reader) {
    return reader.array([](const JsonReader& element) { return DriveEntry::decode(element); });
}

DriveState DriveState::decode(const JsonReader& reader) {
    reader.requireObject();
    DriveState state;
    state.cursor = reader.requiredString("cursor");
    state.userName = reader.requiredString("user_name");
    state.maxUploadBytes = reader.requiredInteger("max_upload_bytes");
    state.directUploadFromBytes = reader.requiredInteger("direct_upload_from_bytes");
    state.root = DriveEntry::decode(reader.member("root"));
    state.children = decodeEntries(reader.member("children"));
    return state;
}

ChangesPage ChangesPage::decode(const JsonReader& reader) {
    reader.requireObject();
    ChangesPage page;
    page.cursor = reader.requiredString("cursor");
    page.changed = reader.member("changed").array([](const JsonReader& element) { return element.string(); });
    page.resyncRequired = reader.requiredBool("resync_required");
    page.more = reader.requiredBool("more");
    return page;
}

ChildrenPage ChildrenPage::decode(const JsonReader& reader) {
    reader.requireObject();
    ChildrenPage page;
    page.node = DriveEntry::decode(reader.member("node"));
    page.children = decodeEntries(reader.member("children"));
    return page;
}

PageMeta PageMeta::decode(const JsonReader& reader) {
    reader.requireObject();
    return PageMeta{reader.requiredInteger("last_page")};
}

UploadStart UploadStart::decode(const JsonReader& reader) {
    reader.requireObject();
    UploadStart start;
    start.id = reader.requiredString("id");
    start.partBytes = reader.requiredInteger("part_bytes");
    start.parts = reader.requiredInteger("parts");
    return start;
}

} // namespace drivekit
