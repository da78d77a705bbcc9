#include "platform/foundation/error.h"

#include <gtest/gtest.h>

namespace {

using platform::foundation::CocoaErrorCode;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;

TEST(Error, CarriesDomainCodeAndUserInfo) {
    struct Case {
        Error error;
        const char* domain;
        std::int64_t code;
        const char* description;
    };
    const Case cases[] = {
        {Error::fileProvider(FileProviderErrorCode::notAuthenticated), "NSFileProviderErrorDomain", -1000,
         "Error Domain=NSFileProviderErrorDomain Code=-1000"},
        {Error::fileProvider(FileProviderErrorCode::excludedFromSync), "NSFileProviderErrorDomain", -2010,
         "Error Domain=NSFileProviderErrorDomain Code=-2010"},
        {Error::cocoa(
             CocoaErrorCode::fileWriteNoPermission,
             {{std::string(Error::localizedDescriptionKey), "Not allowed"}, {"OVCode", "forbidden"}}),
         "NSCocoaErrorDomain", 513, "Error Domain=NSCocoaErrorDomain Code=513 \"Not allowed\""},
        {Error("org.example", 7), "org.example", 7, "Error Domain=org.example Code=7"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.description);
        EXPECT_EQ(test.error.domain(), test.domain);
        EXPECT_EQ(test.error.code(), test.code);
        EXPECT_STREQ(test.error.what(), test.description);
    }
    EXPECT_EQ(cases[2].error.userInfo().at("OVCode"), "forbidden");
}

TEST(Error, IsComparesDomainAndCode) {
    Error noSuchItem = Error::fileProvider(FileProviderErrorCode::noSuchItem);
    EXPECT_TRUE(noSuchItem.is(FileProviderErrorCode::noSuchItem));
    EXPECT_FALSE(noSuchItem.is(FileProviderErrorCode::serverUnreachable));
    EXPECT_FALSE(Error(std::string(Error::cocoaDomain), -1005).is(FileProviderErrorCode::noSuchItem));
    EXPECT_TRUE(Error::cocoa(CocoaErrorCode::featureUnsupported).is(CocoaErrorCode::featureUnsupported));
}

TEST(Error, EqualErrorsAgreeInEveryPart) {
    Error plain = Error::cocoa(CocoaErrorCode::fileReadNoPermission);
    EXPECT_EQ(plain, Error(std::string(Error::cocoaDomain), 257));
    EXPECT_NE(plain, Error::cocoa(CocoaErrorCode::fileReadNoPermission, {{"OVCode", ""}}));
    EXPECT_NE(plain, Error::cocoa(CocoaErrorCode::fileWriteNoPermission));
}

TEST(Error, IsThrownAndCaughtAsAnException) {
    try {
        throw Error::fileProvider(FileProviderErrorCode::syncAnchorExpired);
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "Error Domain=NSFileProviderErrorDomain Code=-1002");
        return;
    }
    FAIL() << "not caught as std::exception";
}

} // namespace
