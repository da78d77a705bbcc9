/*
 * Carries a local change of name, parent or contents to the server and answers with the resulting
 * item. The run method reads the current entry first, then renames or moves, then uploads the
 * contents, and finally records the result in the index. Two cases leave this path while saving
 * the local edits as a separate file: the item has vanished from the server, or its contents have
 * changed there since the base version. A call that changes none of the three is answered from the
 * index alone.
 */
#include "fileprovider/modify_item.h"

#include "drivekit/drive_api_error.h"
#include "drivekit/drive_names.h"
#include "fileprovider/item_keys.h"
#include "fileprovider/write_support.h"
#include "platform/foundation/error.h"
#include "platform/foundation/host_information.h"

#include <chrono>
#include <memory>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace extension {

using drivekit::ActivityEntry;
using drivekit::DriveAPIError;
using drivekit::DriveEntry;
using platform::fileprovider::ItemFields;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;

namespace {

// The request as run reads it. When newContents is true a contents file was supplied, which is
// what allows the helpers to dereference the optional path.
struct Change {
    std::string key;
    std::string parent;
    bool newContents;
    bool renamed;
    bool moved;
};

void complete(const DomainContext& context, const DriveEntry& entry, const std::string& parent,
              const std::set<std::string>& pinned, bool fetch,
              const platform::fileprovider::ChangeCompletion& completionHandler) {
    // The empty field set tells the framework that no change is still pending; fetch asks it to
    // download the contents again.
    completionHandler(std::make_shared<DriveItem>(entry, parent, pinned, context.system.displayName), {},
                      fetch, nullptr);
}

// Bytes that are not UTF-8 turn into replacement characters, as the server's etags are text.
std::string expectedEtag(const platform::fileprovider::ItemVersion& baseVersion) {
    std::string text;
    icu::UnicodeString::fromUTF8(baseVersion.contentVersion).toUTF8String(text);
    return text;
}

DriveEntry uploadAsNewFile(const DomainContext& context, const std::filesystem::path& contents,
                           const std::string& name, const std::string& parent) {
    // The size is dereferenced as soon as goesInParts agrees, so that check must hold only for a
    // known size. A new file has a parent but neither key nor etag.
    auto size = localSize(contents);
    if (goesInParts(size)) {
        return context.api.uploadLarge(contents, *size, name, parent, std::nullopt, std::nullopt);
    }
    return context.api.createFile(parent, name, contents, std::nullopt);
}

DriveEntry uploadContents(const DomainContext& context, const std::string& key, const std::string& name,
                          const std::filesystem::path& contents, const std::string& etag) {
    // The counterpart for an existing file: the key takes the place of the parent, and the etag
    // names the version the edit was based on.
    auto size = localSize(contents);
    if (goesInParts(size)) {
        return context.api.uploadLarge(contents, *size, name, std::nullopt, key, etag);
    }
    return context.api.replace(key, contents, etag);
}

DriveEntry renameOrMove(const DomainContext& context, const Change& change, const DriveEntry& current,
                        const std::string& filename) {
    try {
        // The name is sent even for a pure move, the parent only when it changed.
        return context.api.update(change.key, filename,
                                  change.moved ? std::optional<std::string>(change.parent) : std::nullopt);
    } catch (const DriveAPIError& refusal) {
        // Only lasting refusals go into the activity log. A missing item is not logged as refused
        // either, and all of them are passed on.
        if (!refusal.isTransient() && !refusal.isNotFound()) {
            appendActivity(context, ActivityEntry::Kind::refused, current.key, current.name, refusal.message,
                           refusal.code);
        }
        throw;
    }
}

// The item is gone on the server: local edits are kept as a new file, and the framework learns that the
// item no longer exists.
[[noreturn]] void keepVanishedEdits(const DomainContext& context, const platform::fileprovider::Item& item,
                                    const Change& change,
                                    const std::optional<std::filesystem::path>& contents) {
    try {
        // Rethrows the exception being handled in order to sort it by type, so this may be called
        // only from within a catch block. Errors other than DriveAPIError pass straight through.
        throw;
    } catch (const DriveAPIError& failure) {
        if (!failure.isNotFound() || !change.newContents) {
            throw;
        }
        // The copy keeps the plain filename, since the original no longer occupies it. If this
        // upload fails, its own error replaces the not-found one.
        auto copy = uploadAsNewFile(context, *contents, item.filename(), change.parent);
        context.index->remember(copy, change.parent);
        appendActivity(context, ActivityEntry::Kind::conflictCopy, copy.key, copy.name, item.filename());
        throw DriveAPIError(404, failure.code, failure.message);
    }
}

void storeConflictCopy(const DomainContext& context, const Change& change, const DriveEntry& current,
                       const std::string& indexParent, const std::filesystem::path& contents,
                       const platform::fileprovider::ChangeCompletion& completionHandler) {
    // Built from the server's current name, which after a rename in the same call is already the
    // new one.
    auto name =
        drivekit::DriveNames::conflictName(current.name, ModifyItem::conflictWord(), ModifyItem::deviceName(),
                                           std::chrono::system_clock::now(), ModifyItem::hostTimeZone());
    auto copy = uploadAsNewFile(context, contents, name, indexParent);
    context.index->remember(copy, indexParent);
    appendActivity(context, ActivityEntry::Kind::conflictCopy, copy.key, copy.name, current.name);
    // Read only after the copy is stored: the answer asks for a fresh download of the server's
    // contents, so the local edits must be on the server by then.
    auto server = context.api.item(change.key);
    context.index->remember(server, indexParent);
    complete(context, server, indexParent, {}, true, completionHandler);
}

void answerFromIndex(const DomainContext& context, const Change& change,
                     const platform::fileprovider::ChangeCompletion& completionHandler) {
    // No server is asked, so an item the index does not know counts as missing.
    auto record = context.index->record(change.key);
    if (!record) {
        throw Error::fileProvider(FileProviderErrorCode::noSuchItem);
    }
    complete(context, record->entry, record->parent, context.index->pinned(), false, completionHandler);
}

} // namespace

std::string ModifyItem::conflictWord() {
    return platform::foundation::prefersGerman() ? "Konflikt" : "conflict";
}

std::string ModifyItem::deviceName() {
    return platform::foundation::localizedHostName().value_or("Mac");
}

std::string ModifyItem::hostTimeZone() {
    // ICU hands ownership of the detected zone to the caller, hence the unique_ptr.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    zone->getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

void ModifyItem::run(const DomainContext& context, const platform::fileprovider::Item& item,
                     const platform::fileprovider::ItemVersion& baseVersion, ItemFields changedFields,
                     const std::optional<std::filesystem::path>& contents,
                     const platform::fileprovider::ChangeCompletion& completionHandler) {
    Change change{keyFor(item.itemIdentifier()), keyFor(item.parentItemIdentifier()),
                  changedFields.contains(ItemFields::contents) && contents.has_value(),
                  changedFields.contains(ItemFields::filename),
                  changedFields.contains(ItemFields::parentItemIdentifier)};
    if (!change.newContents && !change.renamed && !change.moved) {
        answerFromIndex(context, change, completionHandler);
        return;
    }
    DriveEntry current;
    try {
        current = context.api.item(change.key);
    } catch (...) {
        // Does not return, so current is filled in whenever the code below runs.
        keepVanishedEdits(context, item, change, contents);
    }
    auto indexParent = change.parent;
    if (change.renamed || change.moved) {
        current = renameOrMove(context, change, current, item.filename());
        // A change that both moves and renames is logged once, as a move.
        if (change.moved) {
            appendActivity(context, ActivityEntry::Kind::moved, current.key, current.name);
        } else {
            // A plain rename keeps the parent the index has on record; the one named by the
            // framework serves only when there is no record.
            if (auto record = context.index->record(change.key)) {
                indexParent = record->parent;
            }
            appendActivity(context, ActivityEntry::Kind::renamed, current.key, current.name);
        }
    }
    if (change.newContents) {
        try {
            // Runs after the rename, so current.name is the name now valid on the server.
            current = uploadContents(context, change.key, current.name, *contents, expectedEtag(baseVersion));
        } catch (const DriveAPIError& failure) {
            // Only a version conflict leads to a copy; any other refusal ends the operation.
            if (!failure.isVersionConflict()) {
                throw;
            }
            storeConflictCopy(context, change, current, indexParent, *contents, completionHandler);
            return;
        }
        appendActivity(context, ActivityEntry::Kind::newVersion, current.key, current.name);
    }
    // Recorded once, after the last step, so the index gets the entry returned by the final server
    // call.
    context.index->remember(current, indexParent);
    complete(context, current, indexParent, {}, false, completionHandler);
}

} // namespace extension
