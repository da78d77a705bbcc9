#pragma once

#include "platform/foundation/http_response.h"
#include "platform/foundation/temporary_file.h"
#include "platform/foundation/url_error.h"
#include "platform/foundation/url_request.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform::foundation {

struct DataResult {
    HttpResponse response;
    std::string body;
};

struct DownloadResult {
    HttpResponse response;
    TemporaryFile file; // the body, whatever the status
};

// `length` bytes of an open file from `offset` on; `path` names the file in messages.
struct FileRange {
    int fd = -1;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::filesystem::path path;
};

// HTTP and HTTPS requests over libcurl, safe to use from any number of threads at once; connections are
// kept and reused across threads. Every call blocks until the answer is complete and throws UrlError when
// no HTTP answer arrives. TLS certificates and host names are always verified; there are no cookies and
// no cache. Redirects are followed as RedirectPolicy says.
class UrlSession {
public:
    struct Configuration {
        // Where downloads are written (made when missing). Empty: a private folder (0700) under
        // files::temporaryDirectory(), made on first use and again whenever it has gone.
        std::filesystem::path downloadFolder{};
        // A floor under the rate of downloads, besides the request's idle limit: a download fails with
        // UrlError::Code::timedOut once fewer than `downloadMinimumRate` bytes a second moved on average
        // over a whole `downloadRateWindow`, so a server that drips a byte now and then cannot keep it
        // going. 0: no floor.
        std::int64_t downloadMinimumRate = 1024;
        std::chrono::seconds downloadRateWindow{60};
    };

    UrlSession();
    explicit UrlSession(Configuration configuration);
    ~UrlSession();
    UrlSession(const UrlSession&) = delete;
    UrlSession& operator=(const UrlSession&) = delete;

    static UrlSession& shared();

    DataResult data(const UrlRequest& request);
    // The body is written to a new file (0600) in the download folder, never held in memory.
    DownloadResult download(const UrlRequest& request);
    // The same, with the new file in `temporaryFolder` (which exists and is private to the caller).
    DownloadResult download(const UrlRequest& request, const std::filesystem::path& temporaryFolder);
    // The file is read while it is sent, never loaded whole.
    DataResult upload(const UrlRequest& request, const std::filesystem::path& file);
    // The range is read from the descriptor while it is sent, whatever its length; a file that ends before
    // the range does fails the upload.
    DataResult upload(const UrlRequest& request, const FileRange& range);
    DataResult upload(const UrlRequest& request, std::string_view bytes);
    DataResult upload(const UrlRequest& request, const std::string& bytes) {
        return upload(request, std::string_view(bytes));
    }
    // Bytes or a path? Say which by passing a std::string_view or a std::filesystem::path.
    DataResult upload(const UrlRequest& request, const char* bytesOrPath) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::foundation
