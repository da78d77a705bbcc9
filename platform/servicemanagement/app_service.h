#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::servicemanagement {

// The login item of an application: its XDG autostart entry, "<identifier>.desktop" in
// $XDG_CONFIG_HOME/autostart, which the desktop session starts at login. Failures are
// foundation::Error values of the domain "SMAppServiceErrorDomain" whose code is the errno value and whose
// description is its text, as the framework reports them.
class AppService {
public:
    // As the framework numbers them; requiresApproval has no counterpart here.
    enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    static constexpr std::string_view errorDomain = "SMAppServiceErrorDomain";

    // The program of this process, named by its Info keys "CFBundleIdentifier" and "CFBundleName" (each
    // else its file name).
    static AppService mainAppService();

    AppService(std::string identifier, std::string name, std::filesystem::path program);

    // None when there is no configuration folder or the identifier is no file name.
    std::optional<std::filesystem::path> entryFile() const;

    // notFound when the entry has no place or the program is no executable file; notRegistered without an
    // entry or with one that the user set to "Hidden=true"; enabled otherwise.
    Status status() const;

    // Writes the entry atomically; a hidden one is replaced by a visible one.
    void registerService() const;
    // Removes the entry; fails with ESRCH when there is none.
    void unregisterService() const;

private:
    std::string identifier_;
    std::string name_;
    std::filesystem::path program_;
};

} // namespace platform::servicemanagement
