#include "platform/foundation/url.h"

#include <gtest/gtest.h>

using platform::foundation::QueryItem;
using platform::foundation::Url;
namespace percent = platform::foundation::percent;

TEST(Url, ParsesComponents) {
    auto url = Url::parse("https://user@Example.com:8443/a%20b/c?x=1&y=%26z#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->components().user, "user");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->percentEncodedPath(), "/a%20b/c");
    EXPECT_EQ(url->path(), "/a b/c");
    EXPECT_EQ(url->queryItems(), (std::vector<QueryItem>{{"x", "1"}, {"y", "&z"}}));
    EXPECT_EQ(url->fragment(), "frag");
}

TEST(Url, RefusesHostlessAndUnparsableText) {
    for (const char* text : {"", "not a url", "example.com/path", "file:///etc/passwd", "mailto:a@b.c",
                             "ormvale-drive:/oauth/callback", "https://", "http://exa mple.com/",
                             "https://a\nb/", "https://[::1/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text));
    }
}

TEST(Url, NeverInventsAComponentAndParsesBackFromItsOwnText) {
    struct Case {
        const char* text;
        const char* expected; // none: refused
    } cases[] = {
        {"file:///", nullptr},
        {"file:///?q", nullptr},
        {"file:///#f", nullptr},
        {"file://localhost/x", nullptr},
        {"FILE://localhost/", nullptr},
        {"https:///host/x", nullptr},
        {"https://user@:8080/x", nullptr},
        {"https:///%30/%7ee/%3E%2E?k%2E%2%", nullptr},
        {"https://%30/x", nullptr},
        {"http://h%2e/", "http://h./"},
        {"data://x", "data://x/"},
        {"HTTP://H.example:80/%7e?a=b#c", "http://H.example:80/%7e?a=b#c"},
        {"http://h.example?x", "http://h.example/?x"},
        {"x://h.example#a?b", "x://h.example/#a?b"},
        {"foo://@h.example/", "foo://@h.example/"},
        {"http://u:p@h.example:0/", "http://u:p@h.example:0/"},
        {"http://h.example:/", "http://h.example/"},
        {"http://h.example/a/../b", "http://h.example/b"},
        {"https://[::1]:9/", "https://[::1]:9/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        if (!c.expected) {
            EXPECT_FALSE(url) << url->absoluteString();
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.expected);
        auto again = Url::parse(url->absoluteString());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->absoluteString(), url->absoluteString());
        auto made = Url::make(url->components());
        ASSERT_TRUE(made);
        EXPECT_EQ(made->absoluteString(), url->absoluteString());
    }
}

TEST(Url, DefaultsAndOrigin) {
    auto plain = Url::parse("http://h.example/x");
    auto explicitPort = Url::parse("http://h.example:80/y");
    auto secure = Url::parse("https://h.example/x");
    ASSERT_TRUE(plain && explicitPort && secure);
    EXPECT_FALSE(plain->port());
    EXPECT_EQ(plain->effectivePort(), 80);
    EXPECT_TRUE(plain->sameOrigin(*explicitPort));
    EXPECT_FALSE(plain->sameOrigin(*secure));
    EXPECT_EQ(Url::parse("https://[::1]:9/")->host(), "[::1]");
}

TEST(Url, ResolvesReferences) {
    auto base = Url::parse("https://h.example/api/v1/x?q=1");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* expected;
    } cases[] = {
        {"y", "https://h.example/api/v1/y"},
        {"/root", "https://h.example/root"},
        {"../up", "https://h.example/api/up"},
        {"?p=2", "https://h.example/api/v1/x?p=2"},
        {"https://other.example/z", "https://other.example/z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        auto resolved = base->resolve(c.reference);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->absoluteString(), c.expected);
    }
}

TEST(Url, MakeFromComponents) {
    Url::Components components;
    components.scheme = "https";
    components.host = "h.example";
    components.port = 8080;
    components.percentEncodedPath = "/a/%2E%2E";
    components.percentEncodedQuery = "k=v";
    auto url = Url::make(components);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://h.example:8080/a/%2E%2E?k=v");
    components.host = "";
    EXPECT_FALSE(Url::make(components));
}

TEST(PercentEncoding, EncodeAndDecode) {
    EXPECT_EQ(percent::encode("a b/c+d&é~"), "a%20b%2Fc%2Bd%26%C3%A9~");
    EXPECT_EQ(percent::encode("a/b:c", ":"), "a%2Fb:c");
    EXPECT_EQ(percent::decode("a%20b%2fc"), "a b/c");
    EXPECT_FALSE(percent::decode("100%"));
    EXPECT_FALSE(percent::decode("%G1"));
    EXPECT_EQ(percent::encodeQuery({{"a&b", "c=d"}, {"e", "+"}}), "a%26b=c%3Dd&e=%2B");
}
