#include "drivekit/form_encoding.h"

#include <gtest/gtest.h>

namespace FormEncoding = drivekit::FormEncoding;

TEST(FormEncoding, LettersMarksAndDigitsOfEveryScriptPass) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"abcXYZ019", "abcXYZ019"},
        {"-._~", "-._~"},
        {"a b", "a%20b"},
        {"a+b", "a%2Bb"},
        {"ormvale-drive:/oauth/callback", "ormvale-drive%3A%2Foauth%2Fcallback"},
        {"&=?#%", "%26%3D%3F%23%25"},
        {"Stra\xC3\x9F"
         "e",
         "Stra\xC3\x9F"
         "e"},                      // ß is a letter
        {"e\xCC\x81", "e\xCC\x81"}, // combining acute accent is a mark
        {"\xD9\xA3\xE2\x85\xA2\xC2\xBD",
         "\xD9\xA3\xE2\x85\xA2\xC2\xBD"},                         // Arabic-Indic 3, Roman III, one half
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"}, // CJK letters
        {"\xE2\x80\x93", "%E2%80%93"},                            // en dash is punctuation
        {"\xC2\xA0", "%C2%A0"},                                   // no-break space
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},                     // emoji is a symbol
        {"\xFF", "%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormEncoding::encode(c.text), c.expected);
    }
}

TEST(FormEncoding, BodySortsPairsByName) {
    std::map<std::string, std::string> form = {{"redirect_uri", "ormvale-drive:/oauth/callback"},
                                               {"grant_type", "authorization_code"},
                                               {"code_verifier", "v"},
                                               {"code", "a b/c:d"},
                                               {"client_id", "desk top"}};
    EXPECT_EQ(FormEncoding::body(form),
              "client_id=desk%20top&code=a%20b%2Fc%3Ad&code_verifier=v&"
              "grant_type=authorization_code&redirect_uri=ormvale-drive%3A%2Foauth%2Fcallback");
    EXPECT_EQ(FormEncoding::body({}), "");
    EXPECT_EQ(FormEncoding::body({{"a b", ""}}), "a%20b=");
}
