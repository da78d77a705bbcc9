#include "app/views/view_actions.h"

#include "platform/appkit/workspace.h"
#include "platform/foundation/url.h"

namespace app {

void ViewActions::openInBrowser(const QString& systemUrl) const {
    auto url = platform::foundation::Url::parse(systemUrl.toStdString());
    if (!url) {
        return;
    }
    try {
        platform::appkit::Workspace::shared()->open(*url);
    } catch (const platform::appkit::WorkspaceError&) {
        // Only web addresses are opened, and a system's address always is one.
    }
}

} // namespace app
