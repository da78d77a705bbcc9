#pragma once

#include "testserver/chunked_uploads.h"
#include "testserver/content_store.h"
#include "testserver/fake_drive.h"
#include "testserver/router.h"

#include <string>

namespace testserver {

// The sync API under "/api/sync/" and the presigned part addresses under "/bucket/", over one drive.
class SyncRoutes {
public:
    SyncRoutes(FakeDrive& drive, ChunkedUploads& uploads, const ContentStore& store, std::string baseUrl);
    void install(Router& router);

private:
    void state(Exchange& exchange);
    void children(Exchange& exchange);
    void item(Exchange& exchange, const std::string& key);
    void download(Exchange& exchange, const std::string& key);
    void replace(Exchange& exchange, const std::string& key);
    void createFolder(Exchange& exchange, const std::string& parent);
    void createFile(Exchange& exchange, const std::string& parent);
    void update(Exchange& exchange, const std::string& key);
    void remove(Exchange& exchange, const std::string& key);
    void changes(Exchange& exchange);
    void startUpload(Exchange& exchange);
    void partAddresses(Exchange& exchange, const std::string& id);
    void completeUpload(Exchange& exchange, const std::string& id);
    void abortUpload(Exchange& exchange, const std::string& id);
    void storePart(Exchange& exchange, const std::string& id, const std::string& number);

    ContentRef receiveContent(Exchange& exchange);
    void answerNode(Exchange& exchange, const DriveNode& node);

    FakeDrive& drive_;
    ChunkedUploads& uploads_;
    const ContentStore& store_;
    std::string baseUrl_;
};

} // namespace testserver
