#include "fileprovider/custom_actions.h"

#include "fileprovider/bundle_identifier.h"
#include "fileprovider/file_provider_extension.h"
#include "fileprovider/item_keys.h"
#include "fileprovider/key_list_description.h"
#include "fileprovider/write_support.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/workspace.h"
#include "platform/fileprovider/manager.h"
#include "platform/foundation/error.h"
#include "platform/foundation/host_information.h"

namespace extension {

using platform::fileprovider::ActionIdentifier;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;

namespace {

ActionIdentifier actionNamed(const char* suffix) {
    return ActionIdentifier{std::string(bundleIdentifier) + suffix};
}

Error noSuchItem() {
    return Error::fileProvider(FileProviderErrorCode::noSuchItem);
}

bool isWebAddress(const platform::foundation::Url& address) {
    return address.scheme() == "http" || address.scheme() == "https";
}

// Only the server's web pages leave the extension: any other address could start a program or read a file.
platform::foundation::Url webAddressOf(const DomainContext& context, const std::vector<std::string>& keys) {
    if (keys.empty()) {
        throw noSuchItem();
    }
    auto item = context.item(identifierFor(keys.front()));
    const auto& address = item.entry().webUrl;
    if (!address) {
        throw noSuchItem();
    }
    if (!isWebAddress(*address)) {
        FileProviderExtension::providerLog().error("refused to hand on a %{public}s address",
                                                   address->scheme());
        throw noSuchItem();
    }
    return *address;
}

void setPinned(const DomainContext& context, const platform::fileprovider::Domain& domain,
               const std::vector<std::string>& keys, bool keep) {
    context.index->setPinned(keys, keep);
    for (const auto& key : keys) {
        if (auto record = context.index->record(key)) {
            context.index->markDirty(record->parent);
        }
    }
    auto manager = platform::fileprovider::Manager::forDomain(domain);
    if (!manager) {
        return;
    }
    try {
        manager->signalEnumerator(platform::fileprovider::ItemIdentifier::workingSet);
    } catch (...) {
        // The new policy then shows with the next working-set enumeration.
    }
    if (keep) {
        return;
    }
    // Released items become placeholders again; the next read downloads them.
    for (const auto& key : keys) {
        try {
            manager->evictItem(identifierFor(key));
        } catch (const std::exception& error) {
            FileProviderExtension::providerLog().notice("kept the contents of %{public}s: %{public}s", key,
                                                        error.what());
        }
    }
}

} // namespace

const ActionIdentifier& CustomActions::open() {
    static const auto identifier = actionNamed(".open");
    return identifier;
}
const ActionIdentifier& CustomActions::copyLink() {
    static const auto identifier = actionNamed(".copyLink");
    return identifier;
}
const ActionIdentifier& CustomActions::keep() {
    static const auto identifier = actionNamed(".keep");
    return identifier;
}
const ActionIdentifier& CustomActions::release() {
    static const auto identifier = actionNamed(".release");
    return identifier;
}

std::vector<platform::fileprovider::ActionDeclaration> CustomActions::declarations() {
    bool german = platform::foundation::prefersGerman();
    return {
        {open(), german ? "Im Browser öffnen" : "Open in browser"},
        {copyLink(), german ? "Link kopieren" : "Copy link"},
        {keep(), german ? "Auf diesem Gerät behalten" : "Keep on this device"},
        {release(), german ? "Freigeben" : "Release"},
    };
}

void CustomActions::run(const DomainContext& context, const platform::fileprovider::Domain& domain,
                        const ActionIdentifier& action,
                        const std::vector<platform::fileprovider::ItemIdentifier>& items,
                        const std::function<void(std::exception_ptr)>& completionHandler) {
    std::vector<std::string> keys;
    for (const auto& item : items) {
        keys.push_back(keyFor(item));
    }
    FileProviderExtension::providerLog().log(platform::foundation::LogLevel::defaultLevel,
                                             "action %{public}s on %{public}s", action.rawValue,
                                             describeKeyList(keys));
    if (action == open()) {
        platform::appkit::Workspace::shared()->open(webAddressOf(context, keys));
    } else if (action == copyLink()) {
        auto address = webAddressOf(context, keys);
        auto pasteboard = platform::appkit::Pasteboard::general();
        pasteboard->clearContents();
        pasteboard->setString(address.absoluteString());
    } else if (action == keep() || action == release()) {
        setPinned(context, domain, keys, action == keep());
    } else {
        throw Error::cocoa(platform::foundation::CocoaErrorCode::featureUnsupported);
    }
    completionHandler(nullptr);
}

} // namespace extension
