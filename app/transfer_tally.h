#pragma once

#include "app/transfers.h"
#include "platform/foundation/progress.h"

#include <cstdint>

namespace app {

// Adds up the File Provider's global progress of uploads and downloads over the connected systems.
class TransferTally {
public:
    // A finished progress and one without units count nothing; a running one counts its files not yet
    // done, at least one.
    void add(platform::foundation::Progress::FileOperationKind kind,
             const platform::foundation::Progress& progress);

    Transfers transfers() const;

private:
    std::int64_t uploading_ = 0;
    std::int64_t downloading_ = 0;
    std::int64_t completedUnits_ = 0;
    std::int64_t totalUnits_ = 0;
};

} // namespace app
