#include "drivekit/update_state.h"

#include "drivekit/app_version.h"

namespace drivekit {

UpdateState UpdateState::available(std::string version, std::optional<platform::foundation::Url> download) {
    return UpdateState(std::in_place_type<Available>, Available{std::move(version), std::move(download)});
}

UpdateState UpdateState::required(std::optional<platform::foundation::Url> download) {
    return UpdateState(std::in_place_type<Required>, Required{std::move(download)});
}

UpdateState UpdateState::current() {
    return UpdateState(std::in_place_type<Current>, Current{});
}

UpdateState UpdateState::of(std::string_view own, const DiscoveryDocument& discovery) {
    // Only this platform's entries: another platform's newer version or download is no update here.
    auto download = discovery.downloads ? discovery.downloads->linux : std::nullopt;
    if (discovery.minAppVersion && AppVersion::isOlder(own, *discovery.minAppVersion)) {
        return required(download);
    }
    if (discovery.latestAppVersions) {
        auto latest = discovery.latestAppVersions->find(platformKey);
        if (latest != discovery.latestAppVersions->end() && AppVersion::isOlder(own, latest->second)) {
            return available(latest->second, download);
        }
    }
    return current();
}

} // namespace drivekit
