#include "platform/foundation/redirect_policy.h"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

HttpResponse answer(long status, const std::string& url, std::optional<std::string> location) {
    HttpResponse response{status, *Url::parse(url), {}};
    if (location) {
        response.headers.add("Location", *location);
    }
    return response;
}

TEST(RedirectPolicy, FollowsOnlyRedirectsWithinTheOrigin) {
    struct Case {
        long status;
        const char* from;
        std::optional<std::string> location;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {302, "http://127.0.0.1:8080/a", "/b", "http://127.0.0.1:8080/b"},
        {301, "https://example.com/a/b", "c?x=1", "https://example.com/a/c?x=1"},
        {307, "https://example.com/a", "https://EXAMPLE.com:443/z", "https://EXAMPLE.com:443/z"},
        {308, "http://example.com/a", "http://example.com:80/z", "http://example.com:80/z"},
        {303, "http://example.com/a", "//example.com/z", "http://example.com/z"},
        {302, "https://example.com/a", "http://example.com/z", std::nullopt},
        {302, "http://example.com/a", "https://example.com/z", std::nullopt},
        {302, "http://127.0.0.1:8080/a", "http://127.0.0.1:8081/b", std::nullopt},
        {302, "http://127.0.0.1:8080/a", "http://localhost:8080/b", std::nullopt},
        {302, "https://example.com/a", "//other.example.com/z", std::nullopt},
        {302, "http://example.com/a", "ftp://example.com/z", std::nullopt},
        {302, "http://example.com/a", "http://exa mple.com/z", std::nullopt},
        {302, "http://example.com/a", std::nullopt, std::nullopt},
        {300, "http://example.com/a", "/b", std::nullopt},
        {304, "http://example.com/a", "/b", std::nullopt},
        {200, "http://example.com/a", "/b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.from + " -> " + c.location.value_or("(none)"));
        auto target = RedirectPolicy::target(answer(c.status, c.from, c.location));
        if (c.target) {
            ASSERT_TRUE(target.has_value());
            EXPECT_EQ(target->absoluteString(), *c.target);
        } else {
            EXPECT_FALSE(target.has_value()) << target->absoluteString();
        }
    }
}

TEST(RedirectPolicy, ChangesTheMethodAsBrowsersDo) {
    struct Case {
        long status;
        const char* method;
        const char* next;
    };
    const Case cases[] = {
        {301, "POST", "GET"},   {302, "POST", "GET"},  {303, "POST", "GET"}, {303, "PUT", "GET"},
        {303, "DELETE", "GET"}, {303, "HEAD", "HEAD"}, {301, "PUT", "PUT"},  {302, "PATCH", "PATCH"},
        {307, "POST", "POST"},  {308, "PUT", "PUT"},   {302, "GET", "GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        EXPECT_EQ(RedirectPolicy::method(c.status, c.method), c.next);
    }
}

} // namespace
} // namespace platform::foundation
