#include "platform/fileprovider/action_program/desktop_notification.h"

#include "platform/appkit/child_process.h"

namespace {

// A text as gdbus reads its arguments (GVariant text): quoted, so that no name is read as anything
// else.
std::string variantText(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

} // namespace

bool notifyDesktop(const std::string& summary, const std::string& body) {
    return platform::appkit::runProgram(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
         "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify",
         // The expiry "-1" (the server's default) would otherwise be read as an option.
         "--", variantText("Ormvale Drive"), "0", variantText(""), variantText(summary), variantText(body),
         "[]", "{}", "-1"});
}
