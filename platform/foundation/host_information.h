#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::foundation {

// The computer's name as people see it: PRETTY_HOSTNAME of /etc/machine-info, else the host name,
// else none.
std::optional<std::string> localizedHostName(const std::filesystem::path& machineInfo = "/etc/machine-info");

// The user's languages, most preferred first, as language tags ("de-DE", "en"): LANGUAGE, else the
// first of LC_ALL, LC_MESSAGES and LANG that is set; "C" and "POSIX" name no language.
std::vector<std::string> preferredLanguages();

// Whether the most preferred of those is German ("de", "de-CH", …).
bool prefersGerman();

} // namespace platform::foundation
