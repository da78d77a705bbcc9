/*
 * Checks the texts behind the sign-in's proof key: the unpadded base64url encoding, the challenge
 * derived from a verifier, and the random verifiers and states.
 */
#include "drivekit/pkce.h"

#include <gtest/gtest.h>
#include <set>

using drivekit::PKCE;

namespace {

// An empty text passes too, so callers check the length as well.
bool isBase64UrlText(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

} // namespace

// The two bytes fb ff split into 62, 63 and 60, which gives "-_8": both URL-safe letters, and no
// "=" to fill the group.
TEST(PKCE, Base64UrlHasNoPaddingAndUrlSafeLetters) {
    struct Case {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"\xfb\xff", "-_8"},
        {"\xfb\xef\xbe", "----"},
        {"\xff\xff\xff", "____"},
        {std::string("\0\0", 2), "AAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(PKCE::base64Url(c.bytes), c.expected);
    }
}

TEST(PKCE, ChallengeIsTheS256OfTheVerifier) {
    // The example pair of RFC 7636, appendix B.
    PKCE pair("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pair.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pair.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, RandomTextsHaveTheirLengthsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        // Each letter carries six bits, so 32 bytes take 43 letters and 16 bytes take 22.
        auto verifier = PKCE::random(32);
        auto state = PKCE::random(16);
        EXPECT_EQ(verifier.size(), 43u);
        EXPECT_EQ(state.size(), 22u);
        EXPECT_TRUE(isBase64UrlText(verifier)) << verifier;
        EXPECT_TRUE(isBase64UrlText(state)) << state;
        EXPECT_EQ(PKCE(verifier).challenge.size(), 43u);
        seen.insert(verifier);
    }
    EXPECT_EQ(seen.size(), 20u);
}
