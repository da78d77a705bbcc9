#pragma once

#include "testserver/content_store.h"
#include "testserver/drive_node.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testserver {

class FakeDrive;

// What a chunked upload makes: a new file in `parent`, or new content for `replaces`.
struct UploadTarget {
    std::string name;
    std::int64_t size = 0;
    std::optional<std::string> parent;
    std::optional<std::string> replaces;
    std::optional<std::string> expectedEtag;
};

enum class UploadState { open, completing, completed, aborted };

struct StoredPart {
    std::string etag;   // as the part's answer named it, quotes included
    ContentRef content; // released when the upload ends
};

struct UploadSession {
    std::string id;
    UploadTarget target;
    std::int64_t partBytes = 0;
    std::int64_t parts = 0;
    UploadState state = UploadState::open;
    std::map<std::int64_t, std::string> signatures; // of the part addresses handed out
    std::map<std::int64_t, StoredPart> stored;
    std::optional<std::string> resultKey; // the file it completed into
};

// Upload sessions of the chunked upload: parts arrive at signed addresses and are joined in part order
// into one file when the client completes the session.
class ChunkedUploads {
public:
    ChunkedUploads(FakeDrive& drive, const ContentStore& store);

    UploadSession start(UploadTarget target);
    // The signature of each part's address; the same part keeps its signature.
    std::map<std::int64_t, std::string> signParts(const std::string& id,
                                                  const std::vector<std::int64_t>& numbers);
    void checkPart(const std::string& id, std::int64_t number, const std::string& signature) const;
    std::string storePart(const std::string& id, std::int64_t number, const std::string& signature,
                          ContentRef content);
    // `parts`: part number and etag of every part, each once.
    DriveNode complete(const std::string& id, const std::vector<std::pair<std::int64_t, std::string>>& parts);
    void abort(const std::string& id);

    std::vector<UploadSession> sessions() const; // in the order they were started
    std::optional<UploadSession> session(const std::string& id) const;

private:
    UploadSession& find(const std::string& id);
    const UploadSession& find(const std::string& id) const;
    UploadSession& open(const std::string& id);
    const UploadSession& open(const std::string& id) const;
    std::vector<ContentRef>
    partsInOrder(const UploadSession& session,
                 const std::vector<std::pair<std::int64_t, std::string>>& parts) const;
    void end(UploadSession& session, UploadState state, std::optional<std::string> resultKey);

    FakeDrive& drive_;
    const ContentStore& store_;
    mutable std::mutex mutex_; // never held while calling into the drive
    std::map<std::string, UploadSession> sessions_;
    std::vector<std::string> startOrder_;
    std::uint64_t nextPartEtag_ = 1;
};

} // namespace testserver
