/*
 * Drives the extension's create, modify, delete and custom action entry points against a test
 * server and checks three places afterwards: the server's own state and request log, the local
 * index, and the activity entries. The fixture's helpers turn the callback-style entry points into
 * blocking calls, so a test seeds the drive, makes one call, then inspects the results. Tables of
 * cases share one extension, server and activity log, so loops clear the requests or activity they
 * are about to count. Seeding that reads through the extension has to come before the request log
 * is cleared.
 */
#include "drivekit/drive_names.h"
#include "extension_fixture.h"
#include "fileprovider/create_item.h"
#include "fileprovider/custom_actions.h"
#include "fileprovider/modify_item.h"
#include "fileprovider/working_set_enumerator.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/workspace.h"
#include "platform/fileprovider/host/completion.h"
#include "platform/fileprovider/item.h"
#include "platform/foundation/host_information.h"
#include "tests/platform/scoped_environment.h"
#include "testserver/node_json.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace extension_test {
namespace {

using drivekit::ActivityEntry;
using platform::fileprovider::Completion;
using platform::fileprovider::ContentType;
using platform::fileprovider::CreateItemOptions;
using platform::fileprovider::ItemFields;
using platform::fileprovider::ItemSnapshot;
using platform::fileprovider::ItemVersion;

// Gathers the callback arguments of a creation or modification so that they can be returned as one
// value. On a failure the item may be null, so tests check the error before they look at the item.
struct ChangeAnswer {
    std::shared_ptr<const platform::fileprovider::Item> item;
    bool fetch = false;
    std::exception_ptr error;
};

// Holds one extension per test together with blocking wrappers around its entry points. Waits are
// limited by the fixture's bound, so an entry point that doesn't call back can't hang the run
// silently.
class WriteFixture : public ExtensionFixture {
protected:
    // The counter gives each file its own name, local-1, local-2 and so on, so two uploads in one
    // test don't share a source. The temporary stream is closed at the end of its statement, which
    // means the bytes are written before the path is returned.
    fs::path localFile(const std::string& content) {
        auto path = environment.folder() / ("local-" + std::to_string(++files_));
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Grows an empty file to the wanted size instead of building the content as a string, which
    // keeps the samples of some 50 MB out of memory. The size must not be negative because it is
    // cast to an unsigned type.
    fs::path localFileOfSize(std::int64_t size) {
        auto path = localFile("");
        fs::resize_file(path, static_cast<std::uintmax_t>(size));
        return path;
    }

    // Builds the item as the framework would hand it over. The word "root" is translated to the
    // framework's root container, while other parents are used as raw keys. For a creation the id
    // is a temporary one, for a modification the tests pass the server's key.
    static std::shared_ptr<ItemSnapshot> templateOf(const std::string& name, const std::string& parent,
                                                    std::optional<ContentType> type,
                                                    const std::string& id = "new-1") {
        ItemSnapshot::Values values;
        values.itemIdentifier = ItemIdentifier{id};
        values.parentItemIdentifier =
            parent == "root" ? ItemIdentifier::rootContainer : ItemIdentifier{parent};
        values.filename = name;
        values.contentType = std::move(type);
        return std::make_shared<ItemSnapshot>(values);
    }

    // The callback captures the Completion by copy, so a late answer still has something valid to
    // deliver to after this function has returned. The callback's second argument is dropped
    // because no test here looks at it.
    ChangeAnswer create(std::shared_ptr<ItemSnapshot> itemTemplate, std::optional<fs::path> contents,
                        CreateItemOptions options = {}) {
        Completion<ChangeAnswer> answer;
        extension->createItem(itemTemplate, {}, contents, options, {},
                              [answer](auto item, auto, bool fetch, std::exception_ptr error) {
                                  answer.deliver({item, fetch, error});
                              });
        return answer.wait(bound, "a creation");
    }
    // The base etag becomes the first part of the item version, which is what a content edit is
    // compared with on the server. Tests that change only names, parents or tags pass an empty
    // one.
    ChangeAnswer modify(std::shared_ptr<ItemSnapshot> item, const std::string& baseEtag, ItemFields fields,
                        std::optional<fs::path> contents) {
        Completion<ChangeAnswer> answer;
        extension->modifyItem(item, ItemVersion{baseEtag, ""}, fields, contents, {}, {},
                              [answer](auto changed, auto, bool fetch, std::exception_ptr error) {
                                  answer.deliver({changed, fetch, error});
                              });
        return answer.wait(bound, "a modification");
    }
    // Returns null when the extension reports success. That alone doesn't prove the item is gone,
    // since a refused deletion also reports success.
    std::exception_ptr remove(const std::string& key) {
        Completion<std::exception_ptr> answer;
        extension->deleteItem(ItemIdentifier{key}, {}, {}, {},
                              [answer](std::exception_ptr error) { answer.deliver(error); });
        return answer.wait(bound, "a deletion");
    }
    // Runs a custom action on the items in the given order, which matters for actions that use
    // just the first of them. Null means success.
    std::exception_ptr act(const platform::fileprovider::ActionIdentifier& action,
                           std::vector<ItemIdentifier> items) {
        Completion<std::exception_ptr> answer;
        extension->performAction(action, std::move(items),
                                 [answer](std::exception_ptr error) { answer.deliver(error); });
        return answer.wait(bound, "an action");
    }

    // Dereferences the item and casts without a check, so it may be used only after the error was
    // asserted to be null. The reference lives as long as the answer keeps the item.
    static const DriveItem& driveItem(const ChangeAnswer& answer) {
        return static_cast<const DriveItem&>(*answer.item);
    }
    // Reduces the activity to its kinds, in the order entries() gives them, so a test can compare
    // the whole log with one expected list and notice surplus entries too.
    std::vector<ActivityEntry::Kind> kinds() const {
        std::vector<ActivityEntry::Kind> found;
        for (const auto& entry : entries()) {
            found.push_back(entry.kind);
        }
        return found;
    }

    // Initialised after the base fixture is constructed, so makeExtension() can rely on the base's
    // members. Not const, because a test may replace it after changing the configuration.
    std::shared_ptr<FileProviderExtension> extension = makeExtension();

private:
    int files_ = 0;
};

// These empty classes only give the tests their suite names; all of them share the same helpers
// and start from a fresh fixture.
class CreateItem : public WriteFixture {};
class ModifyItem : public WriteFixture {};
class DeleteItem : public WriteFixture {};
class CustomActions : public WriteFixture {};
class ExtensionEntryPoints : public WriteFixture {};

TEST_F(CreateItem, ANewFileIsUploadedIndexedAndRecorded) {
    auto docs = drive.addFolder("root", "Docs");
    auto answer = create(templateOf("a.txt", docs, ContentType::data()), localFile("alpha"));
    ASSERT_EQ(answer.error, nullptr);
    EXPECT_FALSE(answer.fetch);
    const auto& key = driveItem(answer).entry().key;
    EXPECT_EQ(drive.readContent(key), "alpha");
    EXPECT_EQ(drive.find(key)->parent, docs);
    auto uploads = server.requests("PUT", "/api/sync/items/" + docs + "/new");
    ASSERT_EQ(uploads.size(), 1u);
    // The template's temporary identifier is sent as the idempotency key, so repeating the same
    // creation can be recognised by the server as the same request.
    EXPECT_EQ(uploads[0].header("Idempotency-Key"), "new-1");
    EXPECT_EQ(extension->context()->index->record(key)->parent, docs);
    auto recent = entries();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].kind, ActivityEntry::Kind::uploaded);
    EXPECT_EQ(recent[0].key, key);
    // Waited for instead of read once, so the test doesn't depend on the health record being
    // written before the answer is delivered.
    EXPECT_TRUE(eventually([&] { return health().lastOkAt.has_value(); }));
}

// Checks both sides of the limit. 52428800 bytes is 50 × 1024 × 1024 and goes through the upload
// session, and one byte less goes as a single PUT, so the limit itself belongs to the multi-part
// side.
TEST_F(CreateItem, FilesFromTheThresholdOnTravelInParts) {
    struct Case {
        std::int64_t size;
        bool inParts;
    };
    for (const auto& sample : {Case{52428800, true}, Case{52428799, false}}) {
        SCOPED_TRACE(sample.size);
        // The counts below are per sample, so the previous sample's requests have to be dropped
        // first.
        server.clearRequests();
        auto name = "big-" + std::to_string(sample.size) + ".bin";
        auto answer =
            create(templateOf(name, "root", ContentType::data(), name), localFileOfSize(sample.size));
        ASSERT_EQ(answer.error, nullptr);
        EXPECT_EQ(driveItem(answer).entry().size, sample.size);
        EXPECT_EQ(server.requests("POST", "/api/sync/uploads/start").size(), sample.inParts ? 1u : 0u);
        EXPECT_EQ(server.requests("PUT", "/api/sync/items/root/new").size(), sample.inParts ? 0u : 1u);
    }
}

// Covers what happens when a creation that may already exist meets a file on the server. Equal
// name and bytes adopt that file without an upload, an equal name with other bytes replaces its
// content, and a name differing in case makes a second file.
TEST_F(CreateItem, ASameNamedFileIsAdoptedOnlyWhenItHoldsTheLocalBytes) {
    enum class Outcome { adopted, overwritten, createdBeside };
    struct Case {
        const char* serverName;
        const char* localName;
        const char* local;
        Outcome outcome;
    };
    // The server's file holds "abcde", five bytes. "12345" has the same size, so a size comparison
    // alone would wrongly adopt it, while "123456789" differs in size as well. The Café pair
    // spells one name in decomposed and composed Unicode and must still match; Report.pdf and
    // report.pdf must not.
    const Case cases[] = {
        {"same.pdf", "same.pdf", "abcde", Outcome::adopted},
        {"Cafe\u0301.pdf", "Caf\u00e9.pdf", "abcde", Outcome::adopted},
        {"same-size.pdf", "same-size.pdf", "12345", Outcome::overwritten},
        {"longer.pdf", "longer.pdf", "123456789", Outcome::overwritten},
        {"Report.pdf", "report.pdf", "abcde", Outcome::createdBeside},
    };
    int number = 0;
    for (const auto& sample : cases) {
        SCOPED_TRACE(std::string(sample.localName) + " holding " + sample.local);
        activity().forget(system.domainId);
        auto existing = drive.addFile("root", sample.serverName, "abcde");
        // Read before the creation, because an overwrite gives the file a new etag and the
        // If-Match check below needs the old one.
        auto etag = drive.find(existing)->etag;
        server.clearRequests();
        // Each sample gets its own temporary identifier, new-1 to new-5. It serves as the
        // idempotency key, so a reused one could make a later creation look like a repeat of an
        // earlier one.
        auto answer = create(
            templateOf(sample.localName, "root", ContentType::data(), "new-" + std::to_string(++number)),
            localFile(sample.local), CreateItemOptions::mayAlreadyExist);
        ASSERT_EQ(answer.error, nullptr);
        const auto& key = driveItem(answer).entry().key;
        EXPECT_EQ(extension->context()->index->record(key)->parent, "root");
        EXPECT_EQ(drive.readContent(key), sample.local);
        auto replaced = server.requests("PUT", contentPath(existing));
        auto created = server.requests("PUT", "/api/sync/items/root/new");
        switch (sample.outcome) {
        case Outcome::adopted:
            EXPECT_EQ(key, existing);
            EXPECT_TRUE(replaced.empty());
            EXPECT_TRUE(created.empty());
            EXPECT_TRUE(entries().empty());
            break;
        case Outcome::overwritten:
            EXPECT_EQ(key, existing);
            ASSERT_EQ(replaced.size(), 1u);
            // The replacement is conditional on the etag seen beforehand, so an edit made on the
            // server in between would not be overwritten unnoticed.
            EXPECT_EQ(replaced[0].header("If-Match"), drivekit::SyncAPI::normalisedEtag(etag));
            EXPECT_EQ(driveItem(answer).entry().etag, drive.find(existing)->etag);
            EXPECT_TRUE(created.empty());
            EXPECT_EQ(kinds(), std::vector<ActivityEntry::Kind>{ActivityEntry::Kind::newVersion});
            break;
        case Outcome::createdBeside:
            EXPECT_NE(key, existing);
            // The file already there must keep its bytes, and the new one must keep the local
            // spelling of its name.
            EXPECT_EQ(drive.readContent(existing), "abcde");
            EXPECT_EQ(drive.find(key)->name, sample.localName);
            EXPECT_TRUE(replaced.empty());
            EXPECT_EQ(created.size(), 1u);
            EXPECT_EQ(kinds(), std::vector<ActivityEntry::Kind>{ActivityEntry::Kind::uploaded});
            break;
        }
    }
}

// Items of these kinds are turned away from their name and type alone. The request log is checked
// once after the loop and never cleared inside it, so a request made for any of the four samples
// would fail the test.
TEST_F(CreateItem, NamesNeverSyncedLinksAndPackagesAreExcludedAtOnce) {
    struct Case {
        const char* name;
        std::optional<ContentType> type;
        bool recorded;
    };
    // The last column separates silent exclusions from those worth telling the user about. The
    // first two names leave no activity entry, whereas the link and the package leave a refusal
    // with an explaining sentence.
    const Case cases[] = {
        {".DS_Store", ContentType::data(), false},
        {"~$budget.xlsx", ContentType::data(), false},
        {"shortcut", ContentType::symbolicLink(), true},
        {"Notes.rtfd", ContentType::fromFilenameExtension("rtfd", ContentType::directory()), true},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.name);
        activity().forget(system.domainId);
        auto answer = create(templateOf(sample.name, "root", sample.type), localFile("x"));
        EXPECT_EQ(frameworkError(answer.error), Error::fileProvider(FileProviderErrorCode::excludedFromSync));
        auto recent = entries();
        ASSERT_EQ(recent.size(), sample.recorded ? 1u : 0u);
        if (sample.recorded) {
            EXPECT_EQ(recent[0].kind, ActivityEntry::Kind::refused);
            EXPECT_EQ(recent[0].code, "drive_not_syncable");
            EXPECT_EQ(recent[0].detail, extension::CreateItem::linkAndPackageSentence());
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CreateItem, TheLinkSentenceFollowsTheLanguageAndNeedsAContextToBeRecorded) {
    {
        // The block limits the life of the environment settings, so the German language applies to
        // the first half of the test and not to the extension built further down.
        ScopedEnvironment variables;
        variables.set("LC_ALL", "de_DE.UTF-8");
        variables.set("LANGUAGE", "de_DE");
        auto answer = create(templateOf("link", "root", ContentType::symbolicLink()), std::nullopt);
        EXPECT_EQ(frameworkError(answer.error), Error::fileProvider(FileProviderErrorCode::excludedFromSync));
        ASSERT_EQ(entries().size(), 1u);
        EXPECT_EQ(entries()[0].detail,
                  "Verknüpfungen und Pakete (z. B. .rtfd, .key) bleiben auf diesem Mac.");
    }
    activity().forget(system.domainId);
    // The configuration has to be rewritten before the new extension is made. The result is an
    // extension without a context, which the assertion confirms before the rest relies on it.
    writeInfo({{"OVKeychainGroup", "team"}});
    extension = makeExtension();
    ASSERT_EQ(extension->context(), nullptr);
    // A link is still excluded when there is no context, while an ordinary file gets
    // notAuthenticated. The type is therefore judged before the context is required. Neither
    // leaves an entry, because recording needs the context.
    auto link = create(templateOf("link", "root", ContentType::symbolicLink()), std::nullopt);
    EXPECT_EQ(frameworkError(link.error), Error::fileProvider(FileProviderErrorCode::excludedFromSync));
    auto file = create(templateOf("a.txt", "root", ContentType::data()), localFile("x"));
    EXPECT_EQ(frameworkError(file.error), Error::fileProvider(FileProviderErrorCode::notAuthenticated));
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(server.requests().empty());
}

// A folder just created is known to be empty, so the index counts it as listed straight away
// without asking the server for its children.
TEST_F(CreateItem, AFolderIsCreatedWithAnEmptyListing) {
    auto answer = create(templateOf("Projects", "root", ContentType::folder()), std::nullopt);
    ASSERT_EQ(answer.error, nullptr);
    const auto& key = driveItem(answer).entry().key;
    EXPECT_TRUE(drive.find(key)->isCollection);
    EXPECT_TRUE(extension->context()->index->isListed(key));
    EXPECT_EQ(kinds(), std::vector<ActivityEntry::Kind>{ActivityEntry::Kind::createdFolder});
}

// The scripted 403 carries a code and a sentence. The framework receives a general error, and the
// server's own wording survives only in the activity entry, along with the name of the refused
// file.
TEST_F(CreateItem, ARefusedUploadLeavesTheServersWords) {
    server.script("PUT", "/api/sync/items/root/new", {{403, refusal("file_forbidden", "Not here.")}});
    auto answer = create(templateOf("a.exe", "root", ContentType::data()), localFile("x"));
    ASSERT_TRUE(frameworkError(answer.error));
    EXPECT_EQ(frameworkError(answer.error)->code(), 513);
    auto recent = entries();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].kind, ActivityEntry::Kind::refused);
    EXPECT_EQ(recent[0].name, "a.exe");
    EXPECT_EQ(recent[0].detail, "Not here.");
    EXPECT_EQ(recent[0].code, "file_forbidden");
}

// An edit based on an outdated etag must lose neither side. The server's version stays under the
// original key, the local bytes go into a sibling file, and the fetch flag tells the framework to
// download the server's content over its local copy.
TEST_F(ModifyItem, AnEditAgainstAStaleEtagLeavesAConflictCopyAndFetchesTheServersVersion) {
    struct Case {
        const char* language;
        const char* word;
    };
    for (const auto& sample : {Case{"en_US.UTF-8", "conflict"}, Case{"de_DE.UTF-8", "Konflikt"}}) {
        SCOPED_TRACE(sample.language);
        ScopedEnvironment variables;
        variables.set("LC_ALL", sample.language);
        variables.set("LANGUAGE", sample.language);
        // The conflict name contains a time. Fixing the zone makes the extension's result
        // comparable with the names computed below, which are given "UTC" explicitly.
        variables.set("TZ", "UTC");
        activity().forget(system.domainId);
        auto docs = drive.addFolder("root", std::string("Docs-") + sample.word);
        auto file = drive.addFile(docs, "Report.pdf", "first");
        auto staleEtag = drive.find(file)->etag;
        // Must follow the reading of the etag: this edit is what makes the remembered one stale.
        drive.touch(file, "server edit");

        // The moment the extension uses for the conflict name isn't visible here, so it is
        // bracketed. If the clock's displayed time changes during the call, the names for before
        // and after differ and either is accepted; otherwise the set holds a single name.
        auto before = std::chrono::system_clock::now();
        auto answer = modify(templateOf("Report.pdf", docs, ContentType::data(), file), staleEtag,
                             ItemFields::contents, localFile("my edit"));
        auto after = std::chrono::system_clock::now();
        ASSERT_EQ(answer.error, nullptr);
        EXPECT_TRUE(answer.fetch);
        EXPECT_EQ(driveItem(answer).entry().etag, drive.find(file)->etag);
        EXPECT_EQ(drive.readContent(file), "server edit");

        auto device = platform::foundation::localizedHostName().value_or("Mac");
        std::set<std::string> expected;
        for (auto at : {before, after}) {
            expected.insert(drivekit::DriveNames::conflictName("Report.pdf", sample.word, device, at, "UTC"));
        }
        auto copies = drive.list(docs);
        ASSERT_EQ(copies.size(), 2u);
        // Makes no assumption about the listing's order: of the two files, the copy is the one
        // whose key isn't the original's. The size assertion above has to pass before either index
        // is used.
        const auto& copy = copies[0].key == file ? copies[1] : copies[0];
        EXPECT_TRUE(expected.count(copy.name)) << copy.name;
        EXPECT_EQ(drive.readContent(copy.key), "my edit");
        auto recent = entries();
        ASSERT_EQ(recent.size(), 1u);
        EXPECT_EQ(recent[0].kind, ActivityEntry::Kind::conflictCopy);
        EXPECT_EQ(recent[0].key, copy.key);
        // The copy's entry names the file it was split from, so the user can relate the two.
        EXPECT_EQ(recent[0].detail, "Report.pdf");
    }
}

// A rename, a move and both together must each reach the server as one PATCH, so there is no state
// in between with only half the change. When both happen, the activity records a move.
TEST_F(ModifyItem, RenamesAndMovesAreOneUpdate) {
    struct Case {
        const char* name;
        ItemFields fields;
        bool sendsParent;
        ActivityEntry::Kind kind;
    };
    const Case cases[] = {
        {"rename", ItemFields::filename, false, ActivityEntry::Kind::renamed},
        {"move", ItemFields::parentItemIdentifier, true, ActivityEntry::Kind::moved},
        {"both", ItemFields::filename | ItemFields::parentItemIdentifier, true, ActivityEntry::Kind::moved},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.name);
        activity().forget(system.domainId);
        auto target = drive.addFolder("root", std::string("Target-") + sample.name);
        auto file = drive.addFile("root", std::string("old-") + sample.name, "x");
        // Only a changed filename field produces a new name. The move sample keeps "old-move", and
        // the check on the request body shows that the name is sent even then, while the parent is
        // sent only when it changed.
        auto newName = sample.fields.contains(ItemFields::filename) ? std::string("new-") + sample.name
                                                                    : std::string("old-") + sample.name;
        server.clearRequests();
        auto answer =
            modify(templateOf(newName, sample.sendsParent ? target : "root", ContentType::data(), file), "",
                   sample.fields, std::nullopt);
        ASSERT_EQ(answer.error, nullptr);
        auto updates = server.requests("PATCH", "/api/sync/items/" + file);
        ASSERT_EQ(updates.size(), 1u);
        auto body = nlohmann::json::parse(updates[0].body);
        EXPECT_EQ(body.value("name", ""), newName);
        EXPECT_EQ(body.contains("parent"), sample.sendsParent);
        EXPECT_EQ(drive.find(file)->name, newName);
        EXPECT_EQ(drive.find(file)->parent, sample.sendsParent ? target : "root");
        EXPECT_EQ(kinds(), std::vector<ActivityEntry::Kind>{sample.kind});
    }
}

// The item vanished on the server while a local change was pending. Both samples answer
// noSuchItem, but changed contents are first saved as a new file in the same folder, whereas a
// mere rename has no bytes worth keeping and leaves nothing behind.
TEST_F(ModifyItem, EditsOfAnItemGoneFromTheServerAreKeptAsANewFile) {
    struct Case {
        const char* name;
        bool withContents;
    };
    for (const auto& sample : {Case{"edited.txt", true}, Case{"renamed.txt", false}}) {
        SCOPED_TRACE(sample.name);
        activity().forget(system.domainId);
        auto docs = drive.addFolder("root", std::string("Docs-") + sample.name);
        auto gone = drive.addFile(docs, "old.txt", "x");
        // Removes the file on the server directly, so the extension learns of it only through the
        // answer to its own request.
        drive.remove(gone);
        auto fields = sample.withContents ? ItemFields::contents : ItemFields::filename;
        auto contents = sample.withContents ? std::optional<fs::path>(localFile("kept")) : std::nullopt;
        auto answer =
            modify(templateOf(sample.name, docs, ContentType::data(), gone), "e1", fields, contents);
        EXPECT_EQ(frameworkError(answer.error), Error::fileProvider(FileProviderErrorCode::noSuchItem));
        auto saved = drive.findPath({std::string("Docs-") + sample.name, sample.name});
        ASSERT_EQ(saved.has_value(), sample.withContents);
        if (sample.withContents) {
            EXPECT_EQ(drive.readContent(saved->key), "kept");
            auto recent = entries();
            ASSERT_EQ(recent.size(), 1u);
            EXPECT_EQ(recent[0].kind, ActivityEntry::Kind::conflictCopy);
            EXPECT_EQ(recent[0].detail, sample.name);
        } else {
            EXPECT_TRUE(entries().empty());
        }
    }
}

TEST_F(ModifyItem, AMetadataChangeAnswersFromTheIndexWithoutRequests) {
    auto file = drive.addFile("root", "a.txt", "x");
    // Listing the root puts the file into the index. The request log is cleared afterwards so that
    // the listing itself doesn't count against the final check.
    extension->context()->items("root");
    server.clearRequests();
    auto known =
        modify(templateOf("a.txt", "root", ContentType::data(), file), "", ItemFields::tagData, std::nullopt);
    ASSERT_EQ(known.error, nullptr);
    EXPECT_EQ(driveItem(known).entry().key, file);
    // The contents field is set but no file is given, so there is nothing to upload. With the key
    // missing from the index the answer is noSuchItem, again without a request.
    auto unknown = modify(templateOf("b.txt", "root", ContentType::data(), "nowhere"), "",
                          ItemFields::contents, std::nullopt);
    EXPECT_EQ(frameworkError(unknown.error), Error::fileProvider(FileProviderErrorCode::noSuchItem));
    EXPECT_TRUE(server.requests().empty());
}

// Contrasts a deletion that works with one the server forbids. The forbidden one also reports
// success, and the parent is marked dirty so that the item, which still exists on the server, can
// be brought back by a later enumeration.
TEST_F(DeleteItem, ADeletionForgetsTheItemAndARefusalReportsSuccessThenSignals) {
    auto file = drive.addFile("root", "a.txt", "x");
    auto kept = drive.addFile("root", "evidence.txt", "y");
    extension->context()->items("root");
    drive.refuseDeletion(kept, 403, "file_is_evidence", "This file is evidence.");

    EXPECT_EQ(remove(file), nullptr);
    EXPECT_FALSE(drive.find(file));
    EXPECT_FALSE(extension->context()->index->record(file));

    EXPECT_EQ(remove(kept), nullptr);
    EXPECT_TRUE(drive.find(kept));
    auto dirty = extension->context()->index->dirty();
    EXPECT_NE(std::find(dirty.begin(), dirty.end(), "root"), dirty.end());
    auto recent = entries();
    ASSERT_EQ(recent.size(), 2u);
    // The order in which the two entries come back isn't relied on. Sorting by kind puts trashed
    // before refused, which the indexed checks below need.
    std::sort(recent.begin(), recent.end(),
              [](const auto& left, const auto& right) { return left.kind < right.kind; });
    EXPECT_EQ(recent[0].kind, ActivityEntry::Kind::trashed);
    // The trashed entry has no key, since the item can no longer be opened; its name is what
    // remains to show.
    EXPECT_EQ(recent[0].key, std::nullopt);
    EXPECT_EQ(recent[0].name, "a.txt");
    EXPECT_EQ(recent[1].kind, ActivityEntry::Kind::refused);
    EXPECT_EQ(recent[1].code, "file_is_evidence");
    EXPECT_EQ(recent[1].detail, "This file is evidence.");
}

// A 503 is temporary, unlike the 403 above, so here the error does reach the framework. The index
// keeps its record, nothing is marked dirty and no activity is written, which leaves the deletion
// free to be tried again.
TEST_F(DeleteItem, AnUnavailableServerKeepsEverythingAsItWas) {
    auto file = drive.addFile("root", "a.txt", "x");
    extension->context()->items("root");
    server.script("DELETE", "/api/sync/items/" + file, {{503, refusal("maintenance", "Back soon.")}});
    EXPECT_EQ(frameworkError(remove(file)), Error::fileProvider(FileProviderErrorCode::serverUnreachable));
    EXPECT_TRUE(extension->context()->index->record(file));
    EXPECT_TRUE(extension->context()->index->dirty().empty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(CustomActions, CopyLinkAndOpenHandOnTheFirstItemsWebAddress) {
    auto pasteboard = std::make_shared<platform::appkit::RecordingPasteboard>();
    auto workspace = std::make_shared<platform::appkit::RecordingWorkspace>();
    // Both replacements are process-wide and must be in place before an action runs, so that the
    // test neither touches the real clipboard nor opens a browser. Passing null at the end takes
    // the recorders out again.
    platform::appkit::Pasteboard::replaceGeneral(pasteboard);
    platform::appkit::Workspace::replaceShared(workspace);
    auto first = drive.addFile("root", "a.txt", "x");
    auto second = drive.addFile("root", "b.txt", "y");
    const auto webAddress = server.baseUrl() + "/drive/" + first;

    EXPECT_EQ(act(extension::CustomActions::copyLink(), {ItemIdentifier{first}, ItemIdentifier{second}}),
              nullptr);
    EXPECT_EQ(pasteboard->string(), webAddress);
    EXPECT_EQ(act(extension::CustomActions::open(), {ItemIdentifier{first}, ItemIdentifier{second}}),
              nullptr);
    // Two items were passed but one address was opened, the first item's.
    ASSERT_EQ(workspace->opened().size(), 1u);
    EXPECT_EQ(workspace->opened()[0].absoluteString(), webAddress);
    // An empty selection has no first item and is answered with noSuchItem, while an unknown
    // action fails as unsupported even though its item exists.
    EXPECT_EQ(frameworkError(act(extension::CustomActions::copyLink(), {})),
              Error::fileProvider(FileProviderErrorCode::noSuchItem));
    EXPECT_EQ(frameworkError(act({"elsewhere.unknown"}, {ItemIdentifier{first}})),
              Error::cocoa(platform::foundation::CocoaErrorCode::featureUnsupported));

    platform::appkit::Pasteboard::replaceGeneral(nullptr);
    platform::appkit::Workspace::replaceShared(nullptr);
}

// The web address comes from the server's answer, so its scheme is checked before it reaches the
// clipboard or the workspace. Other schemes are treated as if the item had no address.
TEST_F(CustomActions, AddressesOtherThanWebPagesAreNeverHandedOn) {
    auto pasteboard = std::make_shared<platform::appkit::RecordingPasteboard>();
    auto workspace = std::make_shared<platform::appkit::RecordingWorkspace>();
    platform::appkit::Pasteboard::replaceGeneral(pasteboard);
    platform::appkit::Workspace::replaceShared(workspace);
    auto file = drive.addFile("root", "a.txt", "x");
    // Starts from a regular answer for the file and changes only the address, so a failure can't
    // be due to some other malformed field.
    auto answer = testserver::nodeAnswerJson(*drive.find(file), server.baseUrl());
    for (const char* address :
         {"file://localhost/etc/passwd", "ftp://example.com/a.txt", "ssh://example.com/x"}) {
        SCOPED_TRACE(address);
        answer["node"]["web_url"] = address;
        // Scripted for repeated use, because both actions run against the same address. The
        // scripts are cleared before the next address is set up.
        server.scriptAlways("GET", "/api/sync/items/" + file, {200, nlohmann::json{{"data", answer}}.dump()});
        for (const auto& action : {extension::CustomActions::copyLink(), extension::CustomActions::open()}) {
            EXPECT_EQ(frameworkError(act(action, {ItemIdentifier{file}})),
                      Error::fileProvider(FileProviderErrorCode::noSuchItem));
        }
        server.clearScripts();
    }
    // Checked after all addresses and both actions, so a single value handed on at any point would
    // show.
    EXPECT_EQ(pasteboard->changeCount(), 0);
    EXPECT_TRUE(workspace->opened().empty());
    platform::appkit::Pasteboard::replaceGeneral(nullptr);
    platform::appkit::Workspace::replaceShared(nullptr);
}

// Keys are logged quoted and escaped: a quote becomes \", a backslash is doubled and a line break
// is written as \n. The key with a line break in it therefore can't split the log line in two. The
// capture has to exist before the action runs.
TEST_F(CustomActions, TheActionLineDescribesTheKeysAsTheWorkingSetLineDoes) {
    platform::foundation::LogCapture log;
    EXPECT_EQ(act(extension::CustomActions::keep(), {ItemIdentifier{"a\"b"}, ItemIdentifier{"c\\d\ne"}}),
              nullptr);
    EXPECT_TRUE(
        log.contains("action " + extension::CustomActions::keep().rawValue + R"( on ["a\"b", "c\\d\ne"])"))
        << ::testing::PrintToString(log.messages());
}

// A null template is answered through the callback with noSuchItem and no item, before any request
// is made, even when a local file comes with it.
TEST_F(ExtensionEntryPoints, AnAbsentItemIsNoSuchItem) {
    struct Case {
        const char* operation;
        std::function<ChangeAnswer()> call;
    } cases[] = {
        {"create", [&] { return create(nullptr, localFile("x")); }},
        {"modify", [&] { return modify(nullptr, "\"e1\"", ItemFields::contents, localFile("x")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        auto answer = c.call();
        EXPECT_EQ(frameworkError(answer.error), Error::fileProvider(FileProviderErrorCode::noSuchItem));
        EXPECT_EQ(answer.item, nullptr);
    }
    EXPECT_TRUE(server.requests().empty());
}

// The cases run in order on the same file, so release has a pin to undo. Besides the changed
// policy, the test checks that the working set reports the file, since that is how the framework
// learns of it.
TEST_F(CustomActions, KeepAndReleaseChangeThePinnedStateAndMarkTheCollectionDirty) {
    auto docs = drive.addFolder("root", "Docs");
    auto file = drive.addFile(docs, "a.txt", "x");
    extension->context()->items(docs);
    struct Case {
        const platform::fileprovider::ActionIdentifier& action;
        platform::fileprovider::ContentPolicy policy;
    };
    const Case cases[] = {
        {extension::CustomActions::keep(),
         platform::fileprovider::ContentPolicy::downloadEagerlyAndKeepDownloaded},
        {extension::CustomActions::release(), platform::fileprovider::ContentPolicy::inherited},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.action.rawValue);
        // Empties the dirty list left by the previous sample or the listing, because the check
        // below expects exactly one entry, the file's folder.
        extension->context()->index->takeDirty();
        extension::WorkingSetEnumerator workingSet(extension->context(),
                                                   FileProviderExtension::providerLog());
        // Taken before the action, so the changes fed from this anchor include what the action
        // did.
        auto anchor = workingSet.currentAnchor();
        ASSERT_TRUE(anchor);
        EXPECT_EQ(act(sample.action, {ItemIdentifier{file}}), nullptr);
        EXPECT_EQ(extension->context()->index->dirty(), std::vector<std::string>{docs});
        ChangeRecorder changes;
        workingSet.feedChanges(changes, *anchor);
        auto changed = std::find_if(changes.updated.begin(), changes.updated.end(), [&](const auto& item) {
            return item->itemIdentifier() == ItemIdentifier{file};
        });
        ASSERT_NE(changed, changes.updated.end());
        EXPECT_EQ((*changed)->contentPolicy(), sample.policy);
    }
}

} // namespace
} // namespace extension_test
