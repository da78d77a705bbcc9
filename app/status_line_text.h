#pragma once

#include "app/overall.h"
#include "app/transfers.h"
#include "platform/foundation/instant.h"

#include <string>

namespace app {

// The menu header's one line for the overall state. now is the instant the view draws at, so the
// relative time of "Synced …" moves on with the view rather than with the model.
std::string statusLineText(const Overall& overall, const Transfers& transfers,
                           platform::foundation::Instant now);

} // namespace app
