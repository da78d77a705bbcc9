#pragma once

#include <exception>
#include <string>

namespace platform::foundation {

// A failure's text for a log line or a message: what() of a standard exception, a fixed phrase for
// anything else.
std::string describe(std::exception_ptr error);

} // namespace platform::foundation
