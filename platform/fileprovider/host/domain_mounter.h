#pragma once

#include <filesystem>
#include <memory>

namespace platform::fileprovider {

class Replica;

// How the host makes the domains it serves appear to the user: a file system mounted on a folder for
// each. A host without one serves its domains to the domain managers only.
class DomainMounter {
public:
    // A domain shown at its folder; it disappears when this goes.
    class Mounted {
    public:
        virtual ~Mounted() = default;
    };

    virtual ~DomainMounter() = default;

    // The folder the domain appears in: `wanted` when it can be used, else one beside it; made ready
    // (created 0700, a mount left behind by an ended host cleared away) before the answer.
    virtual std::filesystem::path prepareFolder(const std::filesystem::path& wanted) = 0;
    // Shows the replica at the folder. Throws when it cannot.
    virtual std::unique_ptr<Mounted> mount(const std::filesystem::path& folder,
                                           std::shared_ptr<Replica> replica) = 0;
};

} // namespace platform::fileprovider
