#pragma once

#include "drivekit/system_address_error.h"
#include "platform/foundation/url.h"

#include <string_view>

namespace drivekit::SystemAddress {

// Turns a typed address into the system URL: scheme (http or https) and host in lower case, the port
// when one was typed, and the path "/"; user, path, query and fragment are dropped. Without "://" the
// text gets "https://", or "http://" when it begins with "localhost" (any case) or "127.0.0.1".
// The host must be a plain DNS name or an IP literal, since it becomes part of file names and keychain
// accounts. Throws SystemAddressError.
platform::foundation::Url normalise(std::string_view typed);

} // namespace drivekit::SystemAddress
