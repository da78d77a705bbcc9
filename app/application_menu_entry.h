#pragma once

#include <filesystem>

// The application's entry in the desktop's application menu, which is also the desktop's handler of the
// sign-in callback scheme, with the application's icon; both in the user's data folder.
namespace app::applicationMenuEntry {

inline constexpr const char* desktopFileName = "com.ormvale.drive.desktop";
inline constexpr const char* iconName = "com.ormvale.drive";

// Writes the entry for `program` and the icon, and makes the entry the scheme's default handler. Throws
// platform::appkit::DefaultHandlerError when that fails.
void install(const std::filesystem::path& program);

} // namespace app::applicationMenuEntry
