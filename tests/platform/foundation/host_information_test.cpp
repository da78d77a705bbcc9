#include "platform/foundation/files.h"
#include "platform/foundation/host_information.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace files = platform::foundation::files;
using platform::foundation::localizedHostName;
using platform::foundation::preferredLanguages;

namespace {

std::string hostName() {
    char buffer[256] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

// Sets the locale variables for one test and puts the old values back.
class LocaleVariables {
public:
    LocaleVariables() {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~LocaleVariables() {
        for (const auto& [name, value] : saved_) {
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        }
    }
    static constexpr const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

} // namespace

TEST(HostInformation, LocalizedNameFromMachineInfoElseHostName) {
    auto folder = files::makeTemporaryDirectory("host-info");
    struct Case {
        const char* contents;
        std::optional<std::string> expected; // none: the host name
    } cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's MacBook\"\n", "Ada's MacBook"},
        {"PRETTY_HOSTNAME='Büro \"2\"'", "Büro \"2\""},
        {"PRETTY_HOSTNAME=Back\\ Office\n", "Back Office"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"CHASSIS=desktop\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        files::atomicWrite(folder / "machine-info", c.contents);
        EXPECT_EQ(localizedHostName(folder / "machine-info"), c.expected.value_or(hostName()));
    }
    EXPECT_EQ(localizedHostName(folder / "missing"), hostName());
    std::filesystem::remove_all(folder);
}

TEST(HostInformation, PreferredLanguagesFromTheLocale) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> variables;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_AT@euro"}}, {"de-AT"}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}}, {"fr-FR"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de:en_GB"}}, {"de", "en-GB"}},
        {{{"LANG", "C"}, {"LANGUAGE", "de"}}, {}},
    };
    for (const auto& c : cases) {
        LocaleVariables scope;
        std::string trace;
        for (const auto& [name, value] : c.variables) {
            ::setenv(name, value, 1);
            trace += std::string(name) + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(preferredLanguages(), c.expected);
    }
}
