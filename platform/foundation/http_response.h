#pragma once

#include "platform/foundation/http_headers.h"
#include "platform/foundation/url.h"

namespace platform::foundation {

struct HttpResponse {
    long status = 0;
    Url url; // where the answer came from, after the redirects that were followed
    HttpHeaders headers;
};

} // namespace platform::foundation
