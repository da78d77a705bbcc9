#include "drivekit/system_address.h"

#include <gtest/gtest.h>

using drivekit::SystemAddressError;
namespace SystemAddress = drivekit::SystemAddress;

namespace {

std::optional<SystemAddressError::Case> refusal(std::string_view typed) {
    try {
        SystemAddress::normalise(typed);
    } catch (const SystemAddressError& error) {
        return error.which();
    }
    return std::nullopt;
}

} // namespace

TEST(SystemAddress, NormalisesToTheRootOfSchemeHostAndPort) {
    struct Case {
        const char* typed;
        const char* expected;
    } cases[] = {
        {"https://erp.example.com", "https://erp.example.com/"},
        {"  erp.example.com/  \n", "https://erp.example.com/"},
        {"\xE2\x80\x83"
         "erp.example.com\xC2\xA0",
         "https://erp.example.com/"},
        {"erp.example.com///", "https://erp.example.com/"},
        {"HTTPS://User:Secret@ERP.Example.COM:8443/Some/Path?q=1#frag", "https://erp.example.com:8443/"},
        {"http://erp.example.com:443", "http://erp.example.com:443/"},
        {"erp.example.com:8080/app", "https://erp.example.com:8080/"},
        {"localhost", "http://localhost/"},
        {"LocalHost:3000", "http://localhost:3000/"},
        {"localhost.example.com", "http://localhost.example.com/"},
        {"127.0.0.1:8000/x", "http://127.0.0.1:8000/"},
        {"127.0.0.10", "http://127.0.0.10/"},
        {"127.0.0.2", "https://127.0.0.2/"},
        {"https://localhost", "https://localhost/"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"https://[FE80::1]", "https://[fe80::1]/"},
        {"erp-1.example.com", "https://erp-1.example.com/"},
        {"https://us%40er:p%2F@erp.example.com", "https://erp.example.com/"},
        {"erp_test.example.com", "https://erp_test.example.com/"},
        {"HTTP://ERP_Test.Example.com:8080/x", "http://erp_test.example.com:8080/"},
        {"_dmarc.example", "https://_dmarc.example/"},
        {"a..b", "https://a..b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        try {
            EXPECT_EQ(SystemAddress::normalise(c.typed).absoluteString(), c.expected);
        } catch (const SystemAddressError& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(SystemAddress, RefusesWhatNamesNoSystem) {
    struct Case {
        const char* typed;
        SystemAddressError::Case expected;
    } cases[] = {
        {"", SystemAddressError::Case::empty},
        {"   \t\n", SystemAddressError::Case::empty},
        {"///", SystemAddressError::Case::empty},
        {"  //  ", SystemAddressError::Case::empty},
        {"ftp://files.example.com", SystemAddressError::Case::notAWebAddress},
        {"https:///path", SystemAddressError::Case::notAWebAddress},
        {"https://?q", SystemAddressError::Case::notAWebAddress},
        {"https://user@/x", SystemAddressError::Case::notAWebAddress},
        {"://example.com", SystemAddressError::Case::notAWebAddress},
        {"erp example.com", SystemAddressError::Case::notAWebAddress},
        {"https://erp.example.com:99999", SystemAddressError::Case::notAWebAddress},
        {"https://erp%2Eexample.com", SystemAddressError::Case::notAWebAddress},
        {"https://erp%2fexample.com", SystemAddressError::Case::notAWebAddress},
        {".", SystemAddressError::Case::notAWebAddress},
        {"..", SystemAddressError::Case::notAWebAddress},
        {"...:8080", SystemAddressError::Case::notAWebAddress},
        {"https://../x", SystemAddressError::Case::notAWebAddress},
        {"http://.:8080/", SystemAddressError::Case::notAWebAddress},
        {"https://b\xC3\xBC"
         "cher.example",
         SystemAddressError::Case::notAWebAddress},
        {"https://erp.example.com%3A8443", SystemAddressError::Case::notAWebAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(refusal(c.typed), c.expected);
    }
}

TEST(SystemAddressError, ComparesByCase) {
    SystemAddressError empty(SystemAddressError::Case::empty);
    EXPECT_EQ(empty, SystemAddressError(SystemAddressError::Case::empty));
    EXPECT_FALSE(empty == SystemAddressError(SystemAddressError::Case::notAWebAddress));
    EXPECT_STREQ(SystemAddressError(SystemAddressError::Case::notAWebAddress).what(), "notAWebAddress");
}
