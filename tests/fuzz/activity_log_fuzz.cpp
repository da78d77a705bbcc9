#include "drivekit/activity_log.h"
#include "drivekit/json.h"
#include "fuzz_target.h"
#include "platform/foundation/files.h"

namespace files = platform::foundation::files;
using drivekit::ActivityEntry;
using platform::foundation::Instant;

// "activity.json" and "health.json" (the same bytes as both), read, appended to and recorded over.
FUZZ_TARGET(activity_log) {
    const auto folder = fuzz::scratchFolder() / "group";
    files::createDirectories(folder);
    files::atomicWrite(folder / "activity.json", input);
    files::atomicWrite(folder / "health.json", input);
    drivekit::ActivityLog log(folder);
    auto recent = log.recent(drivekit::ActivityLog::capacity);
    for (const auto& entry : recent) {
        log.health(entry.domainId);
    }
    // The ends of the instants' range, so that every entry read lies centuries from one of them.
    static const Instant moments[] = {*drivekit::Json::parseTime("1677-09-21T00:12:44Z"),
                                      *drivekit::Json::parseTime("2262-04-11T23:47:16Z")};
    for (auto at : moments) {
        ActivityEntry added(platform::foundation::Uuid::random(),
                            recent.empty() ? "d" : recent.front().domainId,
                            recent.empty() ? std::optional<std::string>("k") : recent.front().key, "added",
                            recent.empty() ? ActivityEntry::Kind::uploaded : recent.front().kind, at,
                            std::nullopt, std::nullopt);
        log.append(added);
        auto now = log.recent(1);
        fuzz::require(now.size() == 1 && now.front().id == added.id, "an appended entry comes first");
        log.recordOk(added.domainId, at);
        fuzz::require(log.health(added.domainId).lastOkAt.has_value(), "an OK is recorded");
    }
}
