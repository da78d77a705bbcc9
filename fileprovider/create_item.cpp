#include "fileprovider/create_item.h"

#include "drivekit/drive_api_error.h"
#include "drivekit/drive_names.h"
#include "fileprovider/item_keys.h"
#include "fileprovider/write_support.h"
#include "platform/foundation/error.h"
#include "platform/foundation/files.h"
#include "platform/foundation/host_information.h"

#include <algorithm>
#include <fstream>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <vector>

namespace extension {

using drivekit::ActivityEntry;
using drivekit::DriveEntry;
using platform::fileprovider::ContentType;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;

namespace {

const std::string anyVersionEtag = "*";

bool isLinkOrPackage(const std::optional<ContentType>& type) {
    return type && (*type == ContentType::symbolicLink() || type->conforms(ContentType::package()));
}

bool isFolder(const platform::fileprovider::Item& itemTemplate) {
    auto type = itemTemplate.contentType();
    return type && type->conforms(ContentType::folder());
}

// Case is kept: the server holds "Report.txt" and "report.txt" as two files.
icu::UnicodeString comparable(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    auto text = icu::UnicodeString::fromUTF8(name);
    if (U_SUCCESS(status)) {
        auto composed = nfc->normalize(text, status);
        if (U_SUCCESS(status)) {
            text = composed;
        }
    }
    return text;
}

// A same-sized file may still hold other bytes: only the server's bytes themselves tell that an
// earlier creation of ours arrived.
bool holdsTheLocalBytes(const DomainContext& context, const DriveEntry& match,
                        const std::filesystem::path& contents) {
    if (localSize(contents) != match.size) {
        return false;
    }
    auto folder = platform::foundation::files::makeTemporaryDirectory("ormvale-compare-");
    bool same = false;
    try {
        context.api.download(match.key, folder / "server", folder);
        same = platform::foundation::files::haveSameBytes(folder / "server", contents);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        throw;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return same;
}

void complete(const DomainContext& context, const DriveEntry& entry, const std::string& parent,
              const platform::fileprovider::ChangeCompletion& completionHandler) {
    completionHandler(
        std::make_shared<DriveItem>(entry, parent, std::set<std::string>{}, context.system.displayName), {},
        false, nullptr);
}

DriveEntry overwrite(const DomainContext& context, const DriveEntry& match,
                     const std::filesystem::path& contents) {
    auto etag = match.etag.value_or(anyVersionEtag);
    auto size = localSize(contents);
    if (goesInParts(size)) {
        return context.api.uploadLarge(contents, *size, match.name, std::nullopt, match.key, etag);
    }
    return context.api.replace(match.key, contents, etag);
}

DriveEntry uploadNewFile(const DomainContext& context, const platform::fileprovider::Item& itemTemplate,
                         const std::string& parent, const std::filesystem::path& contents) {
    auto size = localSize(contents);
    try {
        if (goesInParts(size)) {
            return context.api.uploadLarge(contents, *size, itemTemplate.filename(), parent, std::nullopt,
                                           std::nullopt);
        }
        return context.api.createFile(parent, itemTemplate.filename(), contents,
                                      itemTemplate.itemIdentifier().rawValue);
    } catch (const drivekit::DriveAPIError& refusal) {
        if (!refusal.isTransient() && !refusal.isNotFound()) {
            appendActivity(context, ActivityEntry::Kind::refused, std::nullopt, itemTemplate.filename(),
                           refusal.message, refusal.code);
        }
        throw;
    }
}

} // namespace

std::string CreateItem::linkAndPackageSentence() {
    return platform::foundation::prefersGerman()
               ? "Verknüpfungen und Pakete (z. B. .rtfd, .key) bleiben auf diesem Mac."
               : "Links and packages (e.g. .rtfd, .key) stay on this Mac.";
}

bool CreateItem::sameName(const std::string& left, const std::string& right) {
    return comparable(left) == comparable(right);
}

std::exception_ptr CreateItem::refusalBeforeStart(const DomainContext* context,
                                                  const platform::fileprovider::Item& itemTemplate) {
    auto excluded = std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::excludedFromSync));
    if (drivekit::DriveNames::isIgnored(itemTemplate.filename())) {
        return excluded;
    }
    if (isLinkOrPackage(itemTemplate.contentType())) {
        if (context) {
            appendActivity(*context, ActivityEntry::Kind::refused, std::nullopt, itemTemplate.filename(),
                           linkAndPackageSentence(), "drive_not_syncable");
        }
        return excluded;
    }
    return nullptr;
}

void CreateItem::run(const DomainContext& context, const platform::fileprovider::Item& itemTemplate,
                     const std::optional<std::filesystem::path>& contents,
                     platform::fileprovider::CreateItemOptions options,
                     const platform::fileprovider::ChangeCompletion& completionHandler) {
    auto parent = keyFor(itemTemplate.parentItemIdentifier());
    bool folder = isFolder(itemTemplate);
    if (options.contains(platform::fileprovider::CreateItemOptions::mayAlreadyExist)) {
        for (const auto& sibling : context.children(parent)) {
            if (sibling.isCollection != folder || !sameName(sibling.name, itemTemplate.filename())) {
                continue;
            }
            if (sibling.isCollection || !contents || holdsTheLocalBytes(context, sibling, *contents)) {
                context.index->remember(sibling, parent);
                complete(context, sibling, parent, completionHandler);
                return;
            }
            auto answer = overwrite(context, sibling, *contents);
            appendActivity(context, ActivityEntry::Kind::newVersion, answer.key, answer.name);
            context.index->remember(answer, parent);
            complete(context, answer, parent, completionHandler);
            return;
        }
    }
    if (folder) {
        auto answer =
            context.api.createFolder(parent, itemTemplate.filename(), itemTemplate.itemIdentifier().rawValue);
        context.index->listed(answer.key, {});
        appendActivity(context, ActivityEntry::Kind::createdFolder, answer.key, answer.name);
        context.index->remember(answer, parent);
        complete(context, answer, parent, completionHandler);
        return;
    }
    if (!contents) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    auto answer = uploadNewFile(context, itemTemplate, parent, *contents);
    appendActivity(context, ActivityEntry::Kind::uploaded, answer.key, answer.name);
    context.index->remember(answer, parent);
    complete(context, answer, parent, completionHandler);
}

} // namespace extension
