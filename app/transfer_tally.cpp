/*
 * Sums open files per direction but work units over both together, so the fraction weighs each
 * progress by its size: 50 of 100 units and 0 of 300 give 0.125.
 */
#include "app/transfer_tally.h"

#include <algorithm>

namespace app {

using platform::foundation::Progress;

void TransferTally::add(Progress::FileOperationKind kind, const Progress& progress) {
    if (progress.isFinished() || progress.totalUnitCount() < 1) {
        return;
    }
    // A missing total reads as one file and a missing done count as none; 5 files with 2 done add
    // 3.
    auto files = std::max<std::int64_t>(
        progress.fileTotalCount().value_or(1) - progress.fileCompletedCount().value_or(0), 1);
    (kind == Progress::FileOperationKind::uploading ? uploading_ : downloading_) += files;
    completedUnits_ += progress.completedUnitCount();
    totalUnits_ += progress.totalUnitCount();
}

Transfers TransferTally::transfers() const {
    double fraction = totalUnits_ >= 1 ? double(completedUnits_) / double(totalUnits_) : 0.0;
    return Transfers{uploading_, downloading_, fraction};
}

} // namespace app
