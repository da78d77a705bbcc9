#include "drivekit/sign_in.h"
#include "fuzz_target.h"

// The browser's callback, and the redirect URI its scheme comes from.
FUZZ_TARGET(sign_in_callback) {
    auto query = drivekit::SignIn::callbackQuery(input);
    fuzz::require(query.empty() || input.find('?') != std::string_view::npos,
                  "query items come from a query");
    auto scheme = drivekit::SignIn::callbackScheme(std::string(input));
    fuzz::require(!scheme || scheme->find(':') == std::string::npos, "a callback scheme holds no colon");
}
