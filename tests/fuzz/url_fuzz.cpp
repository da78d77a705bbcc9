#include "fuzz_target.h"
#include "platform/foundation/url.h"

using platform::foundation::Url;

// A URL never invents a component and always parses back from its own text.
FUZZ_TARGET(url) {
    auto url = Url::parse(input);
    if (url) {
        auto again = Url::parse(url->absoluteString());
        fuzz::require(again && *again == *url, "a parsed URL parses back as itself");
        auto made = Url::make(url->components());
        fuzz::require(made && *made == *url, "a URL is made again from its components");
        fuzz::require(!url->host().empty(), "a parsed URL has a host");
        url->queryItems();
        url->fragment();
        url->path();
    }
    static const Url base = *Url::parse("https://erp.example.com/api/v1/x?q=1");
    if (auto resolved = base.resolve(input)) {
        auto again = Url::parse(resolved->absoluteString());
        fuzz::require(again && *again == *resolved, "a resolved URL parses back as itself");
    }
}
