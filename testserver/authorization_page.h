#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testserver {

// The page a person sees in the browser when the application asks to be let into a system: it names
// both, carries the request's parameters in hidden fields and posts them back to `action` together with
// the button pressed, "decision" = "allow" or "deny".
std::string authorizationPage(std::string_view systemName, std::string_view action,
                              const std::vector<std::pair<std::string, std::string>>& parameters);

} // namespace testserver
