#pragma once

#include "platform/fileprovider/host/domain_mounter.h"
#include "platform/fileprovider/mount/mount.h"

namespace platform::fileprovider {

// The host program's way of showing domains: each mounted with FUSE on its folder and kept mounted
// there; the folder is removed again (when empty) once the host lets the mount go.
class FuseMounter final : public DomainMounter {
public:
    explicit FuseMounter(Mount::Settings settings) : settings_(std::move(settings)) {}

    std::filesystem::path prepareFolder(const std::filesystem::path& wanted) override;
    std::unique_ptr<Mounted> mount(const std::filesystem::path& folder,
                                   std::shared_ptr<Replica> replica) override;

    // The settings a host program mounts with: the name and the pinned attribute from the application's
    // folder name.
    static Mount::Settings defaultSettings();

private:
    Mount::Settings settings_;
};

} // namespace platform::fileprovider
