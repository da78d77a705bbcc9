#include "app/overall.h"

#include <gtest/gtest.h>

using app::Overall;
using platform::foundation::Instant;
using namespace std::chrono_literals;

TEST(AppOverall, UpToDateStatesAreEqualOnlyWithEqualInstants) {
    const Instant at{1718452800s};
    EXPECT_EQ(Overall::upToDate(at), Overall::upToDate(at));
    EXPECT_EQ(Overall::upToDate(std::nullopt), Overall::upToDate(std::nullopt));
    EXPECT_NE(Overall::upToDate(at), Overall::upToDate(at + 1ns));
    EXPECT_NE(Overall::upToDate(at), Overall::upToDate(std::nullopt));
    EXPECT_NE(Overall::upToDate(std::nullopt), Overall::syncing());
    EXPECT_EQ(Overall::offline(), Overall::offline());
    EXPECT_NE(Overall::offline(), Overall::signedOut());
    EXPECT_FALSE(Overall::notSignedIn().since());
}
