#include "platform/foundation/url_session.h"

#include "platform/foundation/byte_counting.h"
#include "platform/foundation/curl_handle_pool.h"
#include "platform/foundation/files.h"
#include "platform/foundation/redirect_policy.h"
#include "platform/foundation/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <stop_token>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::foundation {

namespace {

using Code = UrlError::Code;

// Large buffers keep big transfers near the speed of the curl command line.
constexpr long receiveBufferSize = 512 * 1024;
constexpr long sendBufferSize = 2 * 1024 * 1024;

void startCurl() {
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (started != CURLE_OK) {
        throw UrlError(Code::other, std::string("libcurl did not start: ") + curl_easy_strerror(started));
    }
}

// RFC 9110 token characters, the only ones allowed in a method or a header name.
bool isTokenCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c != '\0' && isTokenCharacter(c); });
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Nothing is sent for a request that could smuggle a second header or request onto the wire. Values are
// never quoted: they may hold credentials.
void checkRequest(const UrlRequest& request) {
    if (!request.url.isWeb()) {
        throw UrlError(Code::other, "The URL scheme \"" + request.url.scheme() + "\" is not supported.");
    }
    if (!isToken(request.method)) {
        throw UrlError(Code::other, "The request method is not valid.");
    }
    for (const auto& [name, value] : request.headers.all()) {
        if (!isToken(name)) {
            throw UrlError(Code::other, "A request header name is not valid.");
        }
        if (hasControlCharacter(value)) {
            throw UrlError(Code::other,
                           "The value of the request header \"" + name + "\" holds a control character.");
        }
    }
}

std::string originOf(const Url& url) {
    return url.scheme() + "://" + url.host() + ":" + std::to_string(url.effectivePort().value_or(0));
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value) {
    if (CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
        throw UrlError(Code::other, std::string("libcurl refused an option: ") + curl_easy_strerror(code));
    }
}

// Where the answer's body goes: memory for data, a file descriptor for downloads.
struct BodySink {
    std::string* memory = nullptr;
    int fd = -1;
    std::filesystem::path file;
    int writeError = 0;
    // Set for each exchange from its request.
    CURL* easy = nullptr;
    std::optional<std::int64_t> limit;
    bool limitOnlyWithoutLength = false;
    std::int64_t received = 0;
    bool tooLarge = false;

    static BodySink toMemory(std::string& memory) {
        BodySink sink;
        sink.memory = &memory;
        return sink;
    }
    static BodySink toFile(int fd, std::filesystem::path file) {
        BodySink sink;
        sink.fd = fd;
        sink.file = std::move(file);
        return sink;
    }

    // A redirect that is followed throws away the body of the 3xx answer.
    void restart() {
        received = 0;
        if (memory) {
            memory->clear();
        } else if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            writeError = errno;
        }
    }

    // Checked before the bytes are kept, so a body past its limit leaves nothing behind but what came before.
    bool takes(size_t length) {
        received += std::int64_t(length);
        if (!limit || received <= *limit) {
            return true;
        }
        curl_off_t announced = -1;
        if (limitOnlyWithoutLength &&
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced >= 0) {
            return true;
        }
        tooLarge = true;
        return false;
    }

    void check() const {
        if (tooLarge) {
            throw UrlError(Code::bodyTooLarge,
                           "The server sent more than the " + std::to_string(*limit) + " bytes expected.");
        }
        if (writeError != 0) {
            throw UrlError(Code::other, "The download could not be written to " + file.string() + ": " +
                                            std::strerror(writeError));
        }
    }
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    size_t length = size * count;
    if (!sink->takes(length)) {
        return 0;
    }
    if (sink->memory) {
        sink->memory->append(data, length);
        return length;
    }
    for (size_t written = 0; written < length;) {
        ssize_t result = ::write(sink->fd, data + written, length - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            sink->writeError = errno;
            return 0;
        }
        written += size_t(result);
    }
    return length;
}

// Where the request's body comes from: bytes in memory, or a range of a file read at an offset, so that
// a redirect or a retried connection can start it again.
struct BodySource {
    std::string_view bytes;
    int fd = -1;
    std::filesystem::path file;
    curl_off_t start = 0; // where the body begins in the file
    curl_off_t size = 0;
    curl_off_t offset = 0; // how much of the body has been read
    std::string failure;

    static BodySource ofBytes(std::string_view bytes) {
        BodySource source;
        source.bytes = bytes;
        source.size = curl_off_t(bytes.size());
        return source;
    }
    static BodySource ofFile(int fd, std::filesystem::path file, curl_off_t start, curl_off_t size) {
        BodySource source;
        source.fd = fd;
        source.file = std::move(file);
        source.start = start;
        source.size = size;
        return source;
    }

    void check() const {
        if (!failure.empty()) {
            throw UrlError(Code::other, failure);
        }
    }
};

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
    auto* source = static_cast<BodySource*>(user);
    size_t wanted = std::min<size_t>(size * count, size_t(source->size - source->offset));
    if (wanted == 0) {
        return 0;
    }
    if (source->fd < 0) {
        std::memcpy(buffer, source->bytes.data() + source->offset, wanted);
        source->offset += curl_off_t(wanted);
        return wanted;
    }
    while (true) {
        ssize_t result = ::pread(source->fd, buffer, wanted, source->start + source->offset);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0) {
            source->failure =
                "The file " + source->file.string() + " could not be read: " + std::strerror(errno);
            return CURL_READFUNC_ABORT;
        }
        if (result == 0) {
            source->failure = "The file " + source->file.string() + " became shorter while it was sent.";
            return CURL_READFUNC_ABORT;
        }
        source->offset += result;
        return size_t(result);
    }
}

int seekBody(void* user, curl_off_t offset, int origin) {
    auto* source = static_cast<BodySource*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > source->size) {
        return CURL_SEEKFUNC_FAIL;
    }
    source->offset = offset;
    return CURL_SEEKFUNC_OK;
}

// The header fields of the last answer of one exchange; interim (1xx) answers are dropped.
struct HeaderCollector {
    std::vector<HttpHeaders::Field> fields;

    HttpHeaders headers() const {
        HttpHeaders headers;
        for (const auto& [name, value] : fields) {
            headers.add(name, value);
        }
        return headers;
    }
};

std::string_view trimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

size_t receiveHeader(char* data, size_t size, size_t count, void* user) {
    auto* collector = static_cast<HeaderCollector*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        collector->fields.clear();
        return length;
    }
    if (trimmed(line).empty()) {
        return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !collector->fields.empty()) {
        collector->fields.back().second += " ";
        collector->fields.back().second += trimmed(line);
        return length;
    }
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        collector->fields.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                       std::string(trimmed(line.substr(colon + 1))));
    }
    return length;
}

bool sendsContentLengthWithoutBody(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

void dropBodyHeaders(HttpHeaders& headers) {
    for (const char* name :
         {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location"}) {
        headers.remove(name);
    }
}

HeaderList makeHeaderList(const HttpHeaders& headers, bool hasBody) {
    HeaderList list;
    auto append = [&](const std::string& line) {
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        if (!extended) {
            throw UrlError(Code::other, "libcurl could not take the request headers.");
        }
        (void)list.release();
        list.reset(extended);
    };
    for (const auto& [name, value] : headers.all()) {
        // libcurl drops a header written "Name:"; "Name;" sends it with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (hasBody && !headers.contains("Expect")) {
        // No wait for "100 Continue" before the body goes out.
        append("Expect:");
    }
    return list;
}

Code codeFor(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return Code::timedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Code::cannotConnect;
    default:
        return Code::other;
    }
}

UrlError errorFor(CURLcode code, const char* detail) {
    std::string message = curl_easy_strerror(code);
    if (detail[0] != '\0') {
        message += ": ";
        message += detail;
    }
    return UrlError(codeFor(code), std::move(message));
}

// Ends a transfer once no byte has moved in either direction for the request's timeout, however long the
// whole transfer takes. (libcurl's low-speed limit averages over a window of seconds, so after a body went
// out it fires that much late.) Checked from the progress callback, which libcurl calls while it waits.
// The request's rate floor is checked here too, window by window: a window that ends with fewer bytes
// moved than the floor allows ends the transfer as stalled.
struct IdleTimer {
    using Clock = std::chrono::steady_clock;

    CURL* easy;
    Clock::duration limit;
    std::int64_t minimumRate = 0;
    Clock::duration rateWindow{};
    curl_off_t moved = -1;
    Clock::time_point lastMove = Clock::now();
    Clock::time_point windowStart = Clock::now();
    curl_off_t movedAtWindowStart = 0;
    bool expired = false;
    bool stalled = false;
    // A file goes out or comes in: its bytes count for the caller (see ByteCounting), and only its own,
    // so that the answer to a file sent never lowers the part done.
    bool countsSent = false;
    bool countsReceived = false;

    static int onProgress(void* self, curl_off_t toDownload, curl_off_t downloaded, curl_off_t toUpload,
                          curl_off_t uploaded) {
        auto* timer = static_cast<IdleTimer*>(self);
        if (timer->countsSent || timer->countsReceived) {
            ByteCounting::requestMoved(
                (timer->countsReceived ? downloaded : 0) + (timer->countsSent ? uploaded : 0),
                (timer->countsReceived ? toDownload : 0) + (timer->countsSent ? toUpload : 0));
        }
        long headerBytes = 0;
        curl_easy_getinfo(timer->easy, CURLINFO_HEADER_SIZE, &headerBytes);
        curl_off_t moved = downloaded + uploaded + headerBytes;
        auto now = Clock::now();
        timer->stalled = timer->belowFloor(moved, now);
        if (timer->stalled) {
            return 1;
        }
        if (moved != timer->moved) {
            timer->moved = moved;
            timer->lastMove = now;
            return 0;
        }
        timer->expired = now - timer->lastMove >= timer->limit;
        return timer->expired ? 1 : 0;
    }

    bool belowFloor(curl_off_t moved, Clock::time_point now) {
        if (minimumRate <= 0 || now - windowStart < rateWindow) {
            return false;
        }
        double seconds = std::chrono::duration<double>(now - windowStart).count();
        if (double(moved - movedAtWindowStart) < double(minimumRate) * seconds) {
            return true;
        }
        windowStart = now;
        movedAtWindowStart = moved;
        return false;
    }
};

// One request on one URL, with everything that varies between redirects.
struct Hop {
    const Url& url;
    const std::string& method;
    const HttpHeaders& headers;
    BodySource* body;
};

// A folder that only this user can enter, as a private download folder must stay.
bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 0777) == 0700;
}

} // namespace

struct UrlSession::State {
    Configuration configuration;
    CurlShare share;
    CurlHandlePool pool;
    std::mutex folderMutex;
    std::filesystem::path privateFolder; // guarded by folderMutex

    explicit State(Configuration configuration) : configuration(std::move(configuration)) {}

    ~State() {
        if (!privateFolder.empty()) {
            ::rmdir(privateFolder.c_str());
        }
    }

    // Made on first use and made again whenever it has gone: long-running processes outlive the cleaners
    // of the temporary directory. A private folder that is no longer ours is left alone for a new one.
    std::filesystem::path downloadFolder() {
        if (!configuration.downloadFolder.empty()) {
            files::createDirectories(configuration.downloadFolder, 0700);
            return configuration.downloadFolder;
        }
        std::lock_guard lock(folderMutex);
        if (privateFolder.empty() || !isPrivateFolder(privateFolder)) {
            privateFolder = files::makeTemporaryDirectory("url-session");
        }
        return privateFolder;
    }

    HttpResponse send(const UrlRequest& request, std::optional<BodySource> body, BodySink& sink) {
        startCurl();
        checkRequest(request);
        Url url = request.url;
        std::string method = request.method;
        HttpHeaders headers = request.headers;
        for (int redirects = 0;; ++redirects) {
            HttpResponse response =
                exchange(Hop{url, method, headers, body ? &*body : nullptr}, request, sink);
            auto target = RedirectPolicy::target(response);
            if (!target) {
                return response;
            }
            if (redirects == RedirectPolicy::maximumRedirects) {
                throw UrlError(Code::other, "The server redirected too many times.");
            }
            std::string nextMethod = RedirectPolicy::method(response.status, method);
            if (nextMethod != method) {
                body.reset();
                dropBodyHeaders(headers);
            }
            method = std::move(nextMethod);
            url = std::move(*target);
            if (body) {
                body->offset = 0;
            }
            sink.restart();
        }
    }

    HttpResponse exchange(const Hop& hop, const UrlRequest& request, BodySink& sink) {
        BodySource empty;
        BodySource* body = hop.body;
        if (!body && sendsContentLengthWithoutBody(hop.method)) {
            body = &empty;
        }
        CurlHandleLease lease(pool, originOf(hop.url));
        CURL* easy = lease.easy();
        HeaderCollector collector;
        char errorText[CURL_ERROR_SIZE] = {};
        HeaderList headerList = makeHeaderList(hop.headers, body != nullptr);

        setOption(easy, CURLOPT_ERRORBUFFER, errorText);
        setOption(easy, CURLOPT_URL, hop.url.absoluteString().c_str());
        setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
        setOption(easy, CURLOPT_NOSIGNAL, 1L);
        setOption(easy, CURLOPT_SHARE, share.get());
        setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        setOption(easy, CURLOPT_HEADEROPT, long(CURLHEADER_SEPARATE));
        setOption(easy, CURLOPT_HTTPHEADER, headerList.get());
        IdleTimer idle{easy, request.timeout};
        if (sink.fd >= 0) {
            idle.minimumRate = configuration.downloadMinimumRate;
            idle.rateWindow = configuration.downloadRateWindow;
        }
        sink.easy = easy;
        sink.limit = request.bodyLimit;
        sink.limitOnlyWithoutLength = request.limitOnlyWithoutLength;
        idle.countsReceived = sink.fd >= 0;
        idle.countsSent = body != nullptr && body->fd >= 0;
        if (idle.countsSent || idle.countsReceived) {
            ByteCounting::requestBegins();
        }
        setOption(easy, CURLOPT_CONNECTTIMEOUT, long(request.timeout.count()));
        setOption(easy, CURLOPT_NOPROGRESS, 0L);
        setOption(easy, CURLOPT_XFERINFOFUNCTION, &IdleTimer::onProgress);
        setOption(easy, CURLOPT_XFERINFODATA, &idle);
        setOption(easy, CURLOPT_BUFFERSIZE, receiveBufferSize);
        setOption(easy, CURLOPT_HEADERFUNCTION, &receiveHeader);
        setOption(easy, CURLOPT_HEADERDATA, &collector);
        setOption(easy, CURLOPT_WRITEFUNCTION, &writeBody);
        setOption(easy, CURLOPT_WRITEDATA, &sink);
        setMethod(easy, hop.method, body);

        CURLcode code = lease.perform(request.stop);
        sink.check();
        if (body) {
            body->check();
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && idle.stalled) {
            throw UrlError(Code::timedOut, "The transfer stalled: less than " +
                                               std::to_string(configuration.downloadMinimumRate) +
                                               " bytes a second moved over " +
                                               std::to_string(configuration.downloadRateWindow.count()) +
                                               " seconds.");
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && idle.expired) {
            throw UrlError(Code::timedOut,
                           "No data moved for " + std::to_string(request.timeout.count()) + " seconds.");
        }
        if (code != CURLE_OK) {
            throw errorFor(code, errorText);
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{status, hop.url, collector.headers()};
    }

    static void setMethod(CURL* easy, const std::string& method, BodySource* body) {
        if (body) {
            setOption(easy, CURLOPT_UPLOAD, 1L);
            setOption(easy, CURLOPT_UPLOAD_BUFFERSIZE, sendBufferSize);
            setOption(easy, CURLOPT_INFILESIZE_LARGE, body->size);
            setOption(easy, CURLOPT_READFUNCTION, &readBody);
            setOption(easy, CURLOPT_READDATA, body);
            setOption(easy, CURLOPT_SEEKFUNCTION, &seekBody);
            setOption(easy, CURLOPT_SEEKDATA, body);
        }
        if (method == "GET" && !body) {
            setOption(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD" && !body) {
            setOption(easy, CURLOPT_NOBODY, 1L);
        } else if (method != "PUT" || !body) {
            setOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }
};

namespace {

std::optional<BodySource> bytesSource(std::string_view bytes) {
    return BodySource::ofBytes(bytes);
}

std::optional<BodySource> requestBody(const UrlRequest& request) {
    if (!request.body) {
        return std::nullopt;
    }
    return bytesSource(*request.body);
}

UniqueFd openForSending(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        throw UrlError(Code::other,
                       "The file " + file.string() + " could not be opened: " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw UrlError(Code::other, "The file " + file.string() + " is not a regular file.");
    }
    return fd;
}

} // namespace

UrlSession::UrlSession() : UrlSession(Configuration{}) {}

UrlSession::UrlSession(Configuration configuration)
    : state_(std::make_unique<State>(std::move(configuration))) {
    startCurl();
}

UrlSession::~UrlSession() = default;

UrlSession& UrlSession::shared() {
    // Never destroyed: threads may still be sending when the process exits.
    static UrlSession* session = new UrlSession();
    return *session;
}

DataResult UrlSession::data(const UrlRequest& request) {
    std::string body;
    auto sink = BodySink::toMemory(body);
    HttpResponse response = state_->send(request, requestBody(request), sink);
    return DataResult{std::move(response), std::move(body)};
}

DownloadResult UrlSession::download(const UrlRequest& request) {
    return download(request, state_->downloadFolder());
}

DownloadResult UrlSession::download(const UrlRequest& request, const std::filesystem::path& temporaryFolder) {
    checkRequest(request);
    TemporaryFile file(files::makeTemporaryFile(temporaryFolder, "download"));
    UniqueFd fd(::open(file.path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        files::throwErrno("cannot open file", file.path(), errno);
    }
    auto sink = BodySink::toFile(fd.get(), file.path());
    HttpResponse response = state_->send(request, requestBody(request), sink);
    return DownloadResult{std::move(response), std::move(file)};
}

DataResult UrlSession::upload(const UrlRequest& request, const std::filesystem::path& file) {
    checkRequest(request);
    UniqueFd fd = openForSending(file);
    struct stat info {};
    ::fstat(fd.get(), &info);
    std::string body;
    auto sink = BodySink::toMemory(body);
    HttpResponse response =
        state_->send(request, BodySource::ofFile(fd.get(), file, 0, curl_off_t(info.st_size)), sink);
    return DataResult{std::move(response), std::move(body)};
}

DataResult UrlSession::upload(const UrlRequest& request, const FileRange& range) {
    checkRequest(request);
    if (range.fd < 0 || range.offset < 0 || range.length < 0) {
        throw UrlError(Code::other, "The range of " + range.path.string() + " to send is not valid.");
    }
    std::string body;
    auto sink = BodySink::toMemory(body);
    HttpResponse response =
        state_->send(request, BodySource::ofFile(range.fd, range.path, range.offset, range.length), sink);
    return DataResult{std::move(response), std::move(body)};
}

DataResult UrlSession::upload(const UrlRequest& request, std::string_view bytes) {
    std::string body;
    auto sink = BodySink::toMemory(body);
    HttpResponse response = state_->send(request, bytesSource(bytes), sink);
    return DataResult{std::move(response), std::move(body)};
}

} // namespace platform::foundation
