#include "platform/foundation/http_headers.h"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

using Fields = std::vector<HttpHeaders::Field>;

HttpHeaders headersOf(const Fields& fields) {
    HttpHeaders headers;
    for (const auto& [name, value] : fields) {
        headers.add(name, value);
    }
    return headers;
}

TEST(HttpHeaders, AddKeepsEveryFieldInOrder) {
    HttpHeaders headers = headersOf({{"Accept", "a"}, {"X-One", "1"}, {"accept", "b"}});
    EXPECT_EQ(headers.all(), (Fields{{"Accept", "a"}, {"X-One", "1"}, {"accept", "b"}}));
}

TEST(HttpHeaders, SetReplacesEveryValueOfTheNameWhateverItsCase) {
    struct Case {
        Fields before;
        HttpHeaders::Field set;
        Fields after;
    };
    const Case cases[] = {
        {{}, {"Accept", "x"}, {{"Accept", "x"}}},
        {{{"X-A", "1"}}, {"Accept", "x"}, {{"X-A", "1"}, {"Accept", "x"}}},
        {{{"accept", "a"}, {"X-A", "1"}, {"ACCEPT", "b"}}, {"Accept", "x"}, {{"Accept", "x"}, {"X-A", "1"}}},
        {{{"X-A", "1"}, {"Authorization", "old"}},
         {"authorization", "new"},
         {{"X-A", "1"}, {"authorization", "new"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set.first + ": " + c.set.second);
        HttpHeaders headers = headersOf(c.before);
        headers.set(c.set.first, c.set.second);
        EXPECT_EQ(headers.all(), c.after);
    }
}

TEST(HttpHeaders, RemoveDropsEveryFieldOfTheName) {
    HttpHeaders headers = headersOf({{"Content-Type", "a"}, {"X-A", "1"}, {"content-type", "b"}});
    headers.remove("CONTENT-TYPE");
    EXPECT_EQ(headers.all(), (Fields{{"X-A", "1"}}));
    EXPECT_FALSE(headers.contains("Content-Type"));
}

TEST(HttpHeaders, ValueLooksUpWithoutRegardToCase) {
    HttpHeaders headers =
        headersOf({{"ETag", "\"v1\""}, {"Vary", "Accept"}, {"vary", "Origin"}, {"X-Empty", ""}});
    struct Case {
        const char* name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"etag", "\"v1\""}, {"ETAG", "\"v1\""},         {"Vary", "Accept, Origin"},
        {"x-empty", ""},    {"Location", std::nullopt}, {"ETa", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(headers.value(c.name), c.value);
    }
}

} // namespace
} // namespace platform::foundation
