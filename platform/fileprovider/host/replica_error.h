#pragma once

#include "platform/foundation/error.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::fileprovider {

// The replica's failures, in one vocabulary:
// - std::system_error with a std::errc for local conditions (no such item, not a folder, exists, not
//   empty, not permitted by the item's capabilities, invalid name, busy);
// - the extension's answers as they came (usually a foundation::Error of the File Provider or Cocoa
//   domain);
// - ExtensionTimeoutError when an extension call made no progress within the bound;
// - foundation::Error notAuthenticated while the domain is suspended, providerNotFound once closed.
[[noreturn]] void failWith(std::errc code, std::string_view what);

// The errno a file system reports for any failure of the replica (and for any other exception):
// never 0, EIO for what has no better number.
int errnoFor(std::exception_ptr error) noexcept;

// The framework error the failure is, if it is one.
std::optional<foundation::Error> frameworkError(std::exception_ptr error);
bool isFrameworkError(std::exception_ptr error, foundation::FileProviderErrorCode code);

} // namespace platform::fileprovider
