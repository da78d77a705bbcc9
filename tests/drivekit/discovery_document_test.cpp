/*
 * Fixes how a discovery document is read from JSON text and written back. Tests start from the
 * smallest accepted document, change or erase members, and compare either the decoded struct or
 * the kind and path of the DecodingError. A required member that is absent, mistyped or not a web
 * address ends the decoding. Optional members may be absent but are still checked when present,
 * except that a download with a well-formed address of another scheme is merely dropped.
 */
#include "drivekit/discovery_document.h"
#include "drivekit/json.h"
#include "parsed_url.h"

#include <gtest/gtest.h>

using drivekit::DecodingError;
using drivekit::DiscoveryDocument;
using platform::foundation::Url;

namespace {

// Holds just the six required members. It also serves as the expected output of encode() for a
// document without optional members.
const char* minimal = R"({
  "enabled": true,
  "api_base": "https://erp.example.com/api/",
  "authorization_endpoint": "https://erp.example.com/oauth/authorize",
  "token_endpoint": "https://erp.example.com/oauth/token",
  "scope": "drive",
  "redirect_uris": ["ormvale-drive:/oauth/callback"]
})";

// Follows JSON merge patch rules: nested objects are merged, arrays are replaced as a whole, and a
// null in the patch removes the member instead of storing a null.
nlohmann::json minimalWith(const nlohmann::json& patch) {
    auto document = nlohmann::json::parse(minimal);
    document.merge_patch(patch);
    return document;
}

} // namespace

TEST(DiscoveryDocument, ReadsEveryMember) {
    // Two members here are not known to the decoder: "unknown" at the top and "other" among the
    // downloads. Both are ignored, although the number 1 would be a type error for a known
    // download.
    auto body = minimalWith({{"name", "Example Ltd"},
                             {"client_id", "desktop"},
                             {"min_app_version", "1.2"},
                             {"downloads",
                              {{"mac", "https://dl.example.com/mac.dmg"},
                               {"linux", "https://dl.example.com/linux.tar.gz"},
                               {"other", 1}}},
                             {"latest_app_versions", {{"mac", "1.4.0"}, {"windows", "2.0"}}},
                             {"unknown", {1, 2}}});
    auto document = DiscoveryDocument::decode(body.dump());
    // The values are given by position. Within Downloads the order is windows, mac, linux, so the
    // leading nullopt stands for the windows entry that the body leaves out.
    DiscoveryDocument expected{true,
                               "Example Ltd",
                               parsedUrl("https://erp.example.com/api/"),
                               parsedUrl("https://erp.example.com/oauth/authorize"),
                               parsedUrl("https://erp.example.com/oauth/token"),
                               "desktop",
                               "drive",
                               {"ormvale-drive:/oauth/callback"},
                               "1.2",
                               DiscoveryDocument::Downloads{std::nullopt,
                                                            parsedUrl("https://dl.example.com/mac.dmg"),
                                                            parsedUrl("https://dl.example.com/linux.tar.gz")},
                               std::map<std::string, std::string>{{"mac", "1.4.0"}, {"windows", "2.0"}}};
    EXPECT_EQ(document, expected);
    // Writing and reading again has to give an equal document, even though the unknown members are
    // gone.
    EXPECT_EQ(DiscoveryDocument::decode(drivekit::Json::serialize(document.encode())), document);
}

TEST(DiscoveryDocument, AbsentAndNullOptionalsAreLeftOutWhenWritten) {
    auto body = minimalWith(nlohmann::json::parse(
        R"({"name":null,"client_id":null,"min_app_version":null,"downloads":null,"latest_app_versions":null})"));
    auto document = DiscoveryDocument::decode(body.dump());
    EXPECT_EQ(document, DiscoveryDocument::decode(minimal));
    EXPECT_EQ(document.name, std::nullopt);
    EXPECT_EQ(document.clientId, std::nullopt);
    EXPECT_EQ(document.downloads, std::nullopt);
    // Unset members are left out of the output rather than written as null, so it equals the
    // minimal text exactly.
    EXPECT_EQ(document.encode(), nlohmann::json::parse(minimal));

    document.downloads =
        DiscoveryDocument::Downloads{parsedUrl("https://dl.example.com/win.exe"), std::nullopt, std::nullopt};
    // The same holds inside downloads: with only the windows address set, the object has that one
    // member.
    EXPECT_EQ(document.encode().at("downloads"),
              nlohmann::json({{"windows", "https://dl.example.com/win.exe"}}));
}

// The kind tells the cases apart: null in a required member is valueNotFound, a value of the wrong
// JSON type is typeMismatch, and text that cannot be an address is dataCorrupted. Nothing is
// converted, so neither "true" nor 1 passes for a boolean, and the number 1.2 is no version text.
TEST(DiscoveryDocument, RefusesMissingOrMistypedMembers) {
    struct Case {
        nlohmann::json patch;
        DecodingError::Kind kind;
        // Members are joined with dots and array elements counted from zero: in the list "a", 2
        // the second element is wrong, which gives "redirect_uris[1]".
        const char* path;
    } cases[] = {
        {{{"enabled", nullptr}}, DecodingError::Kind::valueNotFound, "enabled"},
        {{{"enabled", "true"}}, DecodingError::Kind::typeMismatch, "enabled"},
        {{{"enabled", 1}}, DecodingError::Kind::typeMismatch, "enabled"},
        {{{"api_base", nullptr}}, DecodingError::Kind::valueNotFound, "api_base"},
        {{{"api_base", "not a url"}}, DecodingError::Kind::dataCorrupted, "api_base"},
        {{{"authorization_endpoint", 5}}, DecodingError::Kind::typeMismatch, "authorization_endpoint"},
        {{{"token_endpoint", ""}}, DecodingError::Kind::dataCorrupted, "token_endpoint"},
        {{{"scope", nullptr}}, DecodingError::Kind::valueNotFound, "scope"},
        {{{"redirect_uris", "ormvale-drive:/oauth/callback"}},
         DecodingError::Kind::typeMismatch,
         "redirect_uris"},
        {{{"redirect_uris", {"a", 2}}}, DecodingError::Kind::typeMismatch, "redirect_uris[1]"},
        {{{"name", false}}, DecodingError::Kind::typeMismatch, "name"},
        {{{"client_id", 7}}, DecodingError::Kind::typeMismatch, "client_id"},
        {{{"min_app_version", 1.2}}, DecodingError::Kind::typeMismatch, "min_app_version"},
        {{{"downloads", "https://dl.example.com"}}, DecodingError::Kind::typeMismatch, "downloads"},
        {{{"downloads", {{"mac", "::"}}}}, DecodingError::Kind::dataCorrupted, "downloads.mac"},
        {{{"latest_app_versions", {{"mac", 1}}}},
         DecodingError::Kind::typeMismatch,
         "latest_app_versions.mac"},
        {{{"latest_app_versions", {"1.0"}}}, DecodingError::Kind::typeMismatch, "latest_app_versions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch.dump());
        auto document = nlohmann::json::parse(minimal);
        for (const auto& [key, value] : c.patch.items()) {
            // Assigned directly instead of through minimalWith(), because a merge patch would
            // delete a member patched with null. The null has to stay in the document to give
            // valueNotFound and not keyNotFound.
            document[key] = value;
        }
        try {
            DiscoveryDocument::decode(document.dump());
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.path(), c.path);
        }
    }
}

// These addresses are not rejected for a wrong JSON type but for their form or scheme, so the kind
// is dataCorrupted. "2ttps" is no scheme at all, since a scheme has to begin with a letter.
TEST(DiscoveryDocument, AddressesAreWebAddressesOnly) {
    struct Case {
        const char* key;
        const char* address;
    } required[] = {
        {"api_base", "file:///"},
        {"api_base", "file://host/api/"},
        {"authorization_endpoint", "ftp://erp.example.com/authorize"},
        {"token_endpoint", "data://x"},
        {"token_endpoint", "2ttps://erp.example.com/oauth/token"},
    };
    for (const auto& c : required) {
        SCOPED_TRACE(std::string(c.key) + " " + c.address);
        try {
            DiscoveryDocument::decode(minimalWith({{c.key, c.address}}).dump());
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(error.path(), c.key);
        }
    }
    // The same sort of address in a download does not end the decoding; the entry is left empty. A
    // malformed one such as "::" is still an error, as the table of mistyped members shows.
    auto document = DiscoveryDocument::decode(minimalWith({{"downloads",
                                                            {{"mac", "file://host/Ormvale.dmg"},
                                                             {"windows", "2ttps://host/setup.exe"},
                                                             {"linux", "ftp://host/ormvale.tar.gz"}}}})
                                                  .dump());
    // The result is a Downloads object without entries, which is not the same as having no
    // downloads member.
    EXPECT_EQ(document.downloads, (DiscoveryDocument::Downloads{}));
}

TEST(DiscoveryDocument, RefusesDocumentsLackingARequiredMember) {
    const char* required[] = {"enabled",        "api_base", "authorization_endpoint",
                              "token_endpoint", "scope",    "redirect_uris"};
    for (const char* key : required) {
        SCOPED_TRACE(key);
        auto document = nlohmann::json::parse(minimal);
        // One key is erased from a fresh copy each time, so the path in the error has to name that
        // key. An absent member is keyNotFound, unlike one that is present but null.
        document.erase(key);
        try {
            DiscoveryDocument::decode(document.dump());
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
            EXPECT_EQ(error.path(), key);
        }
    }
    // A valid JSON text whose top level is an array is refused as well.
    EXPECT_THROW(DiscoveryDocument::decode("[]"), DecodingError);
    EXPECT_THROW(DiscoveryDocument::decode(""), DecodingError);
}
