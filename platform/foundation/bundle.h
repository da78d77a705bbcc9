#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// The Info keys of a program or plug-in: the object in the file "Info.json" beside its binary. A
// missing or unreadable file has no keys, so a reader sees every key as absent.
class Bundle {
public:
    static constexpr const char* infoFileName = "Info.json";
    // The platform's own keys of an Info file.
    static constexpr const char* identifierKey = "CFBundleIdentifier";
    static constexpr const char* nameKey = "CFBundleName";
    static constexpr const char* shortVersionStringKey = "CFBundleShortVersionString";

    // The bundle whose binary lies in `folder`.
    explicit Bundle(std::filesystem::path folder);

    // The bundle of the binary that holds this code: the plug-in when it is linked into one, else the
    // program.
    static Bundle main();

    const std::filesystem::path& folder() const { return folder_; }

    // None when the key is absent or its value is not a text.
    std::optional<std::string> string(std::string_view key) const;

private:
    std::filesystem::path folder_;
    nlohmann::json info_;
};

} // namespace platform::foundation
