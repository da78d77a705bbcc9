#include "drivekit/discovery_client.h"
#include "drivekit/discovery_document.h"
#include "drivekit/json.h"
#include "fuzz_target.h"

namespace {

using drivekit::DiscoveryClient;
using drivekit::DiscoveryDocument;
using platform::foundation::Url;

bool isWeb(const Url& url) {
    return url.scheme() == "https" || url.scheme() == "http";
}

} // namespace

// A discovery document, and the "/config.js" text of the fallback, as an https and an http system read them.
FUZZ_TARGET(discovery) {
    try {
        auto document = DiscoveryDocument::decode(input);
        auto again = DiscoveryDocument::decode(drivekit::Json::serialize(document.encode()));
        fuzz::require(again == document, "a stored document reads back as itself");
        fuzz::require(isWeb(document.apiBase) && isWeb(document.authorizationEndpoint) &&
                          isWeb(document.tokenEndpoint),
                      "the addresses the programs call are web addresses");
        if (document.downloads) {
            fuzz::require((!document.downloads->mac || isWeb(*document.downloads->mac)) &&
                              (!document.downloads->linux || isWeb(*document.downloads->linux)) &&
                              (!document.downloads->windows || isWeb(*document.downloads->windows)),
                          "download addresses are web addresses");
        }
        for (const char* system : {"https://erp.example.com/", "http://erp.example.com/"}) {
            DiscoveryClient::usableFor(document, *Url::parse(system));
        }
    } catch (const drivekit::DecodingError&) {
    }
    static const Url secure = *Url::parse("https://erp.example.com/");
    static const Url plain = *Url::parse("http://erp.example.com/");
    auto forSecure = DiscoveryClient::apiBaseFromConfigText(input, secure);
    fuzz::require(!forSecure || forSecure->scheme() == "https", "an https system never gets an http API");
    DiscoveryClient::apiBaseFromConfigText(input, plain);
}
