/*
 * Takes a file in numbered parts and hands the joined result to the drive. A session is started,
 * its parts are signed, each part is stored under its signature, and completing checks the
 * client's list against the stored parts before joining them. Sessions live in one map guarded by
 * mutex_ and stay there after they end, so they can still be inspected. Refused requests leave as
 * a thrown Refusal, and callers receive copies of sessions, not references into the map.
 */
#include "testserver/chunked_uploads.h"

#include "platform/foundation/secure_random.h"
#include "testserver/etag_condition.h"
#include "testserver/fake_drive.h"
#include "testserver/page_count.h"
#include "testserver/refusal.h"

#include <algorithm>
#include <set>

// Lock order: mutex_ is taken alone. Completing releases it before the drive is asked to take the
// joined file, and marks the session "completing" meanwhile, so no second complete can join it.

namespace testserver {

namespace {

Refusal invalidParts(const std::string& message) {
    return Refusal(400, "invalid_parts", message);
}

} // namespace

ChunkedUploads::ChunkedUploads(FakeDrive& drive, const ContentStore& store) : drive_(drive), store_(store) {}

// Does not lock: the caller holds mutex_ and uses the returned reference only while holding it.
// The same goes for open(), which also refuses sessions in any state but open.
UploadSession& ChunkedUploads::find(const std::string& id) {
    auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        throw Refusal(404, "not_found", "No such upload.");
    }
    return found->second;
}

const UploadSession& ChunkedUploads::find(const std::string& id) const {
    return const_cast<ChunkedUploads*>(this)->find(id);
}

UploadSession& ChunkedUploads::open(const std::string& id) {
    UploadSession& session = find(id);
    if (session.state != UploadState::open) {
        throw Refusal(409, "upload_closed", "The upload is no longer open.");
    }
    return session;
}

const UploadSession& ChunkedUploads::open(const std::string& id) const {
    return const_cast<ChunkedUploads*>(this)->open(id);
}

UploadSession ChunkedUploads::start(UploadTarget target) {
    if (target.name.empty() || target.size < 0) {
        throw Refusal(400, "invalid_request", "A name and a size of at least 0 are required.");
    }
    // A file to replace wins over a parent when both are given, and complete() chooses the same
    // way. Asking the drive here refuses a hopeless upload before any part is sent, and it happens
    // before mutex_ is taken.
    if (target.replaces) {
        drive_.checkCanReplace(*target.replaces);
    } else if (target.parent) {
        drive_.checkCanCreateIn(*target.parent);
    } else {
        throw Refusal(400, "invalid_request", "A parent or a file to replace is required.");
    }
    // Both values are fixed for the life of the session, so a later change of the setting does not
    // alter its parts. The lower bounds keep a zero or negative setting out of pageCount and give
    // even an empty file one part to store and name.
    std::int64_t partBytes = std::max<std::int64_t>(drive_.settings().partBytes, 1);
    std::int64_t parts = std::max<std::int64_t>(1, pageCount(target.size, partBytes));
    std::lock_guard lock(mutex_);
    UploadSession session;
    session.target = std::move(target);
    session.partBytes = partBytes;
    session.parts = parts;
    do {
        session.id = "up" + platform::foundation::randomHex(8);
    } while (sessions_.contains(session.id));
    startOrder_.push_back(session.id);
    return sessions_.emplace(session.id, session).first->second;
}

std::map<std::int64_t, std::string> ChunkedUploads::signParts(const std::string& id,
                                                              const std::vector<std::int64_t>& numbers) {
    std::lock_guard lock(mutex_);
    UploadSession& session = open(id);
    // The whole list is checked first, so a request with one bad number creates no signatures at
    // all.
    for (auto number : numbers) {
        if (number < 1 || number > session.parts) {
            throw invalidParts("Part " + std::to_string(number) + " is not a part of this upload.");
        }
    }
    std::map<std::int64_t, std::string> signatures;
    for (auto number : numbers) {
        auto& signature = session.signatures[number];
        if (signature.empty()) {
            signature = platform::foundation::randomHex(16);
        }
        signatures[number] = signature;
    }
    return signatures;
}

// A number outside the upload has no signature on record, so it is refused here as a mismatch and
// storePart() needs no range check of its own.
void ChunkedUploads::checkPart(const std::string& id, std::int64_t number,
                               const std::string& signature) const {
    std::lock_guard lock(mutex_);
    const UploadSession& session = open(id);
    auto expected = session.signatures.find(number);
    if (expected == session.signatures.end() || expected->second != signature) {
        throw Refusal(403, "signature_mismatch", "The part address is not valid.");
    }
}

std::string ChunkedUploads::storePart(const std::string& id, std::int64_t number,
                                      const std::string& signature, ContentRef content) {
    // checkPart() takes and releases mutex_ itself, and the mutex is not recursive, so it has to
    // run before the lock below. The session may be completed or aborted in between, which is why
    // open() checks the state again.
    checkPart(id, number, signature);
    std::lock_guard lock(mutex_);
    UploadSession& session = open(id);
    // Storing a part again replaces its content under a fresh etag, so a completion that names the
    // earlier etag is refused.
    std::string etag = "\"p" + std::to_string(nextPartEtag_++) + "\"";
    session.stored[number] = {etag, std::move(content)};
    return etag;
}

// Requires the client's list and the session's parts to match exactly, in whatever order the
// client listed them. Matched entries are erased from `named`, so what remains is surplus: for a
// session of 3 parts, the list 1, 2, 4 fails because 3 is missing, while 1, 2, 3, 4 passes the
// loop and fails on the leftover 4.
std::vector<ContentRef>
ChunkedUploads::partsInOrder(const UploadSession& session,
                             const std::vector<std::pair<std::int64_t, std::string>>& parts) const {
    std::map<std::int64_t, std::string> named;
    for (const auto& [number, etag] : parts) {
        if (!named.emplace(number, etag).second) {
            throw invalidParts("Part " + std::to_string(number) + " is named twice.");
        }
    }
    std::vector<ContentRef> contents;
    for (std::int64_t number = 1; number <= session.parts; ++number) {
        auto stored = session.stored.find(number);
        auto listed = named.find(number);
        if (stored == session.stored.end() || listed == named.end()) {
            throw invalidParts("Part " + std::to_string(number) + " is missing.");
        }
        if (listed->second != stored->second.etag) {
            throw invalidParts("Part " + std::to_string(number) + " does not match its etag.");
        }
        contents.push_back(stored->second.content);
        named.erase(listed);
    }
    if (!named.empty()) {
        throw invalidParts("Part " + std::to_string(named.begin()->first) + " is not a part of this upload.");
    }
    return contents;
}

// Any state but open drops the session's hold on the part contents, while the part numbers and
// etags remain. Going back to open keeps the contents, which a retry needs.
void ChunkedUploads::end(UploadSession& session, UploadState state, std::optional<std::string> resultKey) {
    session.state = state;
    session.resultKey = std::move(resultKey);
    if (state != UploadState::open) {
        for (auto& [number, part] : session.stored) {
            part.content.reset();
        }
    }
}

DriveNode ChunkedUploads::complete(const std::string& id,
                                   const std::vector<std::pair<std::int64_t, std::string>>& parts) {
    // Copies taken under the lock let the join and the drive call run without touching the
    // session.
    std::vector<ContentRef> contents;
    UploadTarget target;
    {
        std::lock_guard lock(mutex_);
        UploadSession& session = open(id);
        contents = partsInOrder(session, parts);
        target = session.target;
        session.state = UploadState::completing;
    }
    try {
        ContentRef joined = store_.join(contents);
        DriveNode result =
            target.replaces ? drive_.replaceContent(*target.replaces, std::move(joined),
                                                    target.expectedEtag
                                                        ? std::optional(etagOfCondition(*target.expectedEtag))
                                                        : std::nullopt)
                            : drive_.createFile(*target.parent, target.name, std::move(joined), std::nullopt);
        std::lock_guard lock(mutex_);
        end(find(id), UploadState::completed, result.key);
        return result;
    } catch (...) {
        // Unwinding has already released any lock taken inside the try block, so locking here
        // cannot deadlock. The session reopens with its parts intact, and the client may complete
        // it again or abort it.
        std::lock_guard lock(mutex_);
        end(find(id), UploadState::open, std::nullopt);
        throw;
    }
}

void ChunkedUploads::abort(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Aborting twice is accepted quietly. A session that is completing or completed is refused by
    // open(), so an abort cannot pull the parts away from a running join.
    if (find(id).state != UploadState::aborted) {
        end(open(id), UploadState::aborted, std::nullopt);
    }
}

std::vector<UploadSession> ChunkedUploads::sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<UploadSession> all;
    for (const auto& id : startOrder_) {
        all.push_back(sessions_.at(id));
    }
    return all;
}

std::optional<UploadSession> ChunkedUploads::session(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    return found == sessions_.end() ? std::nullopt : std::optional(found->second);
}

} // namespace testserver
