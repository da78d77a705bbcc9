/*
 * Performs one blocking HTTP request with libcurl and returns its status, headers, body and
 * transfer result. perform gives curl pointers into the call and into the answer, and the
 * callbacks fill the answer while the transfer runs. Owning pointers release the handle, the
 * header list and the files on every way out, also when open throws.
 */
#include "http_call.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <strings.h>

namespace testserver::testing {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t appendToString(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    // curl aborts the transfer if a callback reports fewer bytes than it was given.
    return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    std::string line(data, size * count);
    size_t colon = line.find(':');
    // The status line and the closing blank line come through here too and normally have no colon,
    // so they are skipped.
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // Drops the line ending. For a blank value the search gives npos, and npos + 1 is 0, so
        // everything is erased.
        value.erase(value.find_last_not_of("\r\n \t") + 1);
        static_cast<HttpAnswer*>(target)->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

File open(const std::filesystem::path& path, const char* mode) {
    File file(std::fopen(path.c_str(), mode));
    if (!file) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return file;
}

} // namespace

// Ignores case, as HTTP header names do, and returns the first match when a header is repeated.
std::optional<std::string> HttpAnswer::header(const std::string& name) const {
    for (const auto& [headerName, value] : headers) {
        if (::strcasecmp(headerName.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

HttpAnswer perform(const HttpCall& call) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    HttpAnswer answer;
    curl_slist* rawHeaders = nullptr;
    for (const auto& header : call.headers) {
        rawHeaders = curl_slist_append(rawHeaders, header.c_str());
    }
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(rawHeaders);
    // Closed when perform returns, so a download is flushed before the caller reads it.
    File upload;
    File download;

    curl_easy_setopt(curl.get(), CURLOPT_URL, call.url.c_str());
    // Keeps curl from resolving "/../" and "/./", so the server sees the path as written.
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, call.method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer);
    if (call.bodyFile) {
        upload = open(*call.bodyFile, "rb");
        curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_READDATA, upload.get());
        curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE,
                         curl_off_t(std::filesystem::file_size(*call.bodyFile)));
    } else if (call.body) {
        // curl does not copy this data, so call.body must stay alive until the transfer ends. The
        // explicit size lets it contain NUL bytes.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, call.body->data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body->size()));
    }
    if (call.downloadFile) {
        download = open(*call.downloadFile, "wb");
        // With no write function set, curl writes to this FILE itself and answer.body stays empty.
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, download.get());
    } else {
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendToString);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    }
    // A failed transfer is reported in error, not thrown; status is 0 if no response arrived.
    answer.error = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace testserver::testing
