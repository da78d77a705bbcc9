#include "drivekit/drive_api_error.h"

#include <gtest/gtest.h>

using drivekit::DriveAPIError;

TEST(DriveAPIError, Predicates) {
    struct Case {
        std::int64_t status;
        std::optional<std::string> code;
        bool transient;
        bool notFound;
        bool versionConflict;
    } cases[] = {
        {500, std::nullopt, true, false, false},        {502, std::nullopt, true, false, false},
        {599, std::nullopt, true, false, false},        {600, std::nullopt, true, false, false},
        {408, std::nullopt, true, false, false},        {429, std::nullopt, true, false, false},
        {0, "account_on_hold", true, false, false},     {404, std::nullopt, false, true, false},
        {404, "version_conflict", false, true, true},   {409, "version_conflict", false, false, true},
        {409, "Version_Conflict", false, false, false}, {0, std::nullopt, false, false, false},
        {499, std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.code.value_or("-"));
        DriveAPIError error(c.status, c.code, "m");
        EXPECT_EQ(error.isTransient(), c.transient);
        EXPECT_EQ(error.isNotFound(), c.notFound);
        EXPECT_EQ(error.isVersionConflict(), c.versionConflict);
    }
}

TEST(DriveAPIError, Description) {
    EXPECT_EQ(DriveAPIError(409, "version_conflict", "Changed meanwhile.").description(),
              "409 version_conflict: Changed meanwhile.");
    EXPECT_EQ(DriveAPIError(500, std::nullopt, "The server answered 500.").description(),
              "500 -: The server answered 500.");
    DriveAPIError discovery(0, "discovery_failed", "No Ormvale system answered at this address.");
    EXPECT_EQ(discovery.description(), "0 discovery_failed: No Ormvale system answered at this address.");
    EXPECT_STREQ(discovery.what(), discovery.description().c_str());
}
