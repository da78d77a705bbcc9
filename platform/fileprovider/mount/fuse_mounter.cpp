#include "platform/fileprovider/mount/fuse_mounter.h"

#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/mount/kept_mount.h"
#include "platform/fileprovider/mount/mount_folder.h"

namespace platform::fileprovider {
namespace {

class MountedFolder final : public DomainMounter::Mounted {
public:
    MountedFolder(const std::filesystem::path& folder, std::shared_ptr<Replica> replica,
                  const Mount::Settings& settings)
        : mount_(std::make_unique<KeptMount>(folder, std::move(replica), settings)) {}
    ~MountedFolder() override {
        std::filesystem::path folder = mount_->folder();
        mount_.reset();
        mount_folder::removeIfEmpty(folder);
    }

private:
    std::unique_ptr<KeptMount> mount_;
};

} // namespace

std::filesystem::path FuseMounter::prepareFolder(const std::filesystem::path& wanted) {
    return mount_folder::prepare(wanted);
}

std::unique_ptr<DomainMounter::Mounted> FuseMounter::mount(const std::filesystem::path& folder,
                                                           std::shared_ptr<Replica> replica) {
    return std::make_unique<MountedFolder>(folder, std::move(replica), settings_);
}

Mount::Settings FuseMounter::defaultSettings() {
    std::string application = locations::applicationFolderName();
    return Mount::Settings{
        .name = application,
        .operations = {.pinnedAttribute = "user." + application + ".pinned"},
    };
}

} // namespace platform::fileprovider
