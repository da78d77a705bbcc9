#include "app/transfers.h"

#include <gtest/gtest.h>

TEST(AppTransfers, StartEmptyAndDifferInAnyField) {
    const app::Transfers none;
    EXPECT_EQ(none, (app::Transfers{0, 0, 0.0}));
    EXPECT_NE(none, (app::Transfers{0, 0, 0.4}));
    EXPECT_NE(none, (app::Transfers{1, 0, 0.0}));
    EXPECT_NE(none, (app::Transfers{0, 1, 0.0}));
}
