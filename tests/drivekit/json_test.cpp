#include "drivekit/json.h"

#include <gtest/gtest.h>

// A namespace of its own keeps the directives below out of the sources built beside this one.
namespace json_test {

using namespace drivekit;
using namespace std::chrono_literals;

namespace {

struct Payload {
    std::int64_t value = 0;
    static Payload decode(const JsonReader& reader) { return Payload{reader.requiredInteger("value")}; }
};

platform::foundation::Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    auto day = std::chrono::sys_days(std::chrono::year(y) / mo / d);
    return platform::foundation::Instant(day + std::chrono::hours(h) + std::chrono::minutes(mi) +
                                         std::chrono::seconds(s));
}

DecodingError decodingFailure(std::string_view body) {
    try {
        Json::Envelope<Payload>::decode(body);
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "no decoding error for " << body;
    return DecodingError(DecodingError::Kind::dataCorrupted, "", "");
}

} // namespace

TEST(JsonTime, AcceptedForms) {
    struct Case {
        const char* text;
        std::optional<platform::foundation::Instant> expected;
    } cases[] = {
        {"2024-05-01T10:00:00Z", utc(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T12:00:00+02:00", utc(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T05:30:00-04:30", utc(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10:00:00.250Z", utc(2024, 5, 1, 10, 0, 0) + 250ms},
        {"2024-05-01T10:00:00.123456789Z", utc(2024, 5, 1, 10, 0, 0) + 123456789ns},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2024-05-01 10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00", std::nullopt},
        {"2024-05-01t10:00:00z", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01T10:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00+0200", std::nullopt},
        {"2024-05-01T10:00:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Json::parseTime(c.text), c.expected);
    }
}

TEST(JsonTime, WritesWholeSecondsInUtc) {
    auto read = Json::parseTime("2024-05-01T12:00:00.250+02:00");
    ASSERT_TRUE(read);
    EXPECT_EQ(Json::formatTime(*read), "2024-05-01T10:00:00Z");
    EXPECT_NE(Json::parseTime(Json::formatTime(*read)), read);
}

TEST(JsonTime, FailuresInsideRecords) {
    auto bad = nlohmann::json::parse(R"({"at": "2024-05-01 10:00:00"})");
    try {
        JsonReader(bad).member("at").instant();
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.description(), "Not an ISO 8601 time: 2024-05-01 10:00:00");
        EXPECT_EQ(error.path(), "at");
    }
    auto empty = nlohmann::json::parse(R"({"at": ""})");
    try {
        JsonReader(empty).member("at").instant();
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.description(), "Not an ISO 8601 time: ");
    }
    auto number = nlohmann::json::parse(R"({"at": 5})");
    try {
        JsonReader(number).member("at").instant();
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    }
}

TEST(JsonTime, TimesOfEveryFourDigitYearReadIntoTheirMember) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"2262-04-11T23:47:17Z", "2262-04-11T23:47:17Z"},
        {"1000-01-01T00:00:00.5Z", "1000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = JsonReader(nlohmann::json{{"created_at", c.text}}).optionalInstant("created_at");
        ASSERT_TRUE(read);
        EXPECT_EQ(Json::formatTime(*read), c.written);
    }
}

TEST(JsonTime, TimesAnOffsetTakesPastTheFourDigitYearsFailTheirMember) {
    for (const char* text : {"9999-12-31T23:59:59-00:01", "0000-01-01T00:00:00.5+01:00"}) {
        SCOPED_TRACE(text);
        auto value = nlohmann::json{{"created_at", text}};
        try {
            auto read = JsonReader(value).optionalInstant("created_at");
            ADD_FAILURE() << "read as " << Json::formatTime(*read);
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(error.path(), "created_at");
        }
    }
}

TEST(JsonEnvelope, DataPresentOrAbsent) {
    EXPECT_FALSE(Json::Envelope<Payload>::decode("{}").data);
    EXPECT_FALSE(Json::Envelope<Payload>::decode(R"({"data": null})").data);
    EXPECT_FALSE(Json::Envelope<Payload>::decode(R"({"other": 1})").data);
    auto full = Json::Envelope<Payload>::decode(R"({"data": {"value": 7}, "meta": {}})");
    ASSERT_TRUE(full.data);
    EXPECT_EQ(full.data->value, 7);
}

TEST(JsonEnvelope, UnreadableBodies) {
    struct Case {
        const char* body;
        DecodingError::Kind kind;
        const char* path;
    } cases[] = {
        {"", DecodingError::Kind::dataCorrupted, ""},
        {"not json", DecodingError::Kind::dataCorrupted, ""},
        {"[]", DecodingError::Kind::typeMismatch, ""},
        {"null", DecodingError::Kind::typeMismatch, ""},
        {R"({"data": {}})", DecodingError::Kind::keyNotFound, "data.value"},
        {R"({"data": {"value": null}})", DecodingError::Kind::valueNotFound, "data.value"},
        {R"({"data": {"value": "7"}})", DecodingError::Kind::typeMismatch, "data.value"},
        {R"({"data": {"value": 1.5}})", DecodingError::Kind::typeMismatch, "data.value"},
        {R"({"data": {"value": 9223372036854775808}})", DecodingError::Kind::typeMismatch, "data.value"},
        {R"({"data": {"value": 1e300}})", DecodingError::Kind::typeMismatch, "data.value"},
        {R"({"data": {"value": true}})", DecodingError::Kind::typeMismatch, "data.value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto error = decodingFailure(c.body);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.path(), c.path);
    }
}

TEST(JsonEnvelope, IntegersFromWholeNumbers) {
    struct Case {
        const char* body;
        std::int64_t expected;
    } cases[] = {
        {R"({"data": {"value": 1.0}})", 1},
        {R"({"data": {"value": -3}})", -3},
        {R"({"data": {"value": 9223372036854775807}})", 9223372036854775807LL},
        {R"({"data": {"value": -9223372036854775808}})", INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(Json::Envelope<Payload>::decode(c.body).data->value, c.expected);
    }
}

TEST(JsonEnvelope, ErrorNeverQuotesTheBody) {
    auto error = decodingFailure(R"({"data": {"value": "secret-token-123"}})");
    EXPECT_EQ(std::string(error.what()).find("secret-token-123"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("data.value"), std::string::npos);
}

TEST(JsonRefusal, ReadsCodeAndMessage) {
    auto onlyCode = Json::Refusal::read(R"({"code": "version_conflict"})");
    ASSERT_TRUE(onlyCode);
    EXPECT_EQ(onlyCode->code, "version_conflict");
    EXPECT_FALSE(onlyCode->message);
    EXPECT_FALSE(Json::Refusal::read(R"({"code": 5, "message": "x"})"));
    EXPECT_FALSE(Json::Refusal::read("<html>"));
    EXPECT_FALSE(Json::Refusal::read("[]"));
    auto nulls = Json::Refusal::read(R"({"code": null, "message": "m"})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->code);
    EXPECT_EQ(nulls->message, "m");
}

} // namespace json_test
