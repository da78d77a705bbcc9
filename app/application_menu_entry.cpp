#include "app/application_menu_entry.h"

#include "app/views/view_texts.h"
#include "drivekit/sign_in.h"
#include "platform/appkit/default_handler.h"
#include "platform/foundation/files.h"
#include "platform/foundation/user_folders.h"

#include <QFile>

namespace app::applicationMenuEntry {
namespace {

namespace defaultHandler = platform::appkit::defaultHandler;

constexpr const char* iconResource = ":/qt/qml/Ormvale/Views/assets/OrmvaleMark.svg";

// The brand mark as the icon theme's scalable application icon, so that menus find it by name.
void installIcon(const std::filesystem::path& data) {
    QFile mark(QString::fromLatin1(iconResource));
    if (!mark.open(QIODevice::ReadOnly)) {
        return;
    }
    auto bytes = mark.readAll();
    auto file = data / "icons" / "hicolor" / "scalable" / "apps" / (std::string(iconName) + ".svg");
    std::string contents(bytes.constData(), std::size_t(bytes.size()));
    if (platform::foundation::files::readFileIfExists(file) != contents) {
        platform::foundation::files::createDirectories(file.parent_path(), 0700);
        platform::foundation::files::atomicWrite(file, contents, 0644);
    }
}

} // namespace

void install(const std::filesystem::path& program) {
    std::filesystem::path data;
    try {
        data = platform::foundation::xdgDataHome();
    } catch (const platform::foundation::XdgFolderError&) {
        throw platform::appkit::DefaultHandlerError("There is no data folder for the desktop entry.");
    }
    try {
        installIcon(data);
    } catch (const std::filesystem::filesystem_error&) {
        // The entry works without its icon.
    }
    auto scheme = drivekit::SignIn::callbackScheme(drivekit::SignIn::appRedirectUri).value();
    defaultHandler::install(desktopFileName, ViewTexts::appName, program,
                            {defaultHandler::schemeType(scheme)},
                            defaultHandler::MenuEntry{iconName, "Network;FileTransfer;"});
}

} // namespace app::applicationMenuEntry
