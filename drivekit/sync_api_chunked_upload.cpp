#include "drivekit/drive_api_error.h"
#include "drivekit/sync_api.h"
#include "platform/foundation/byte_counting.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unique_fd.h"
#include "platform/foundation/url_error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace drivekit {

namespace foundation = platform::foundation;

namespace {

constexpr std::int64_t addressBatch = 100;
constexpr int partAttempts = 3;

std::int64_t sizeOf(int fd, const std::filesystem::path& file) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        foundation::files::throwErrno("cannot read file", file, errno);
    }
    return std::int64_t(info.st_size);
}

// Every part but the last is full and the last one is not empty: ceil(size / partBytes) == parts.
bool partsCoverExactly(std::int64_t size, std::int64_t partBytes, std::int64_t parts) {
    return size > 0 && (size - 1) / partBytes == parts - 1;
}

DriveAPIError sizeChanged() {
    return DriveAPIError(0, "upload_size_changed", "The file changed in size while it was uploaded.");
}

bool isRetryableStatus(long status) {
    return status >= 500 || status == 408 || status == 429;
}

} // namespace

std::optional<foundation::Url> SyncAPI::partAddress(const std::string& text) const {
    auto url = foundation::Url::parse(text);
    // Part addresses come from the server; only the web schemes may carry a part's bytes.
    if (!url || (url->scheme() != "https" && url->scheme() != base_.scheme())) {
        return std::nullopt;
    }
    if (url->scheme() != "https" && url->scheme() != "http") {
        return std::nullopt;
    }
    return url;
}

std::string SyncAPI::putPart(const foundation::FileRange& part, const foundation::Url& address,
                             std::int64_t number) const {
    foundation::UrlRequest request(address);
    request.method = "PUT";
    for (int attempt = 0;; ++attempt) {
        long status = 0;
        try {
            auto answer = bucket_->upload(request, part);
            status = answer.response.status;
            if (status >= 200 && status <= 299) {
                if (auto etag = answer.response.headers.value("ETag")) {
                    return *etag;
                }
            }
        } catch (const foundation::UrlError& error) {
            if (error.code() == foundation::UrlError::Code::cancelled || attempt + 1 >= partAttempts) {
                throw;
            }
            std::this_thread::sleep_for(std::chrono::seconds(attempt + 1));
            continue;
        }
        if (attempt + 1 < partAttempts && isRetryableStatus(status)) {
            std::this_thread::sleep_for(std::chrono::seconds(attempt + 1));
            continue;
        }
        throw DriveAPIError(status, "upload_part_failed",
                            "Part " + std::to_string(number) + " was not stored.");
    }
}

void SyncAPI::abortUpload(const std::string& id) const {
    try {
        send<EmptyAnswer>("sync/uploads/" + pathSegment(id) + "/abort", {}, "POST");
    } catch (...) {
        // The failure that led here is the one the caller needs to see.
    }
}

DriveEntry SyncAPI::uploadLarge(const std::filesystem::path& from, std::int64_t size, const std::string& name,
                                const std::optional<std::string>& parent,
                                const std::optional<std::string>& replaces,
                                const std::optional<std::string>& expectedEtag) const {
    // The parts announce only their own sizes.
    foundation::ByteCounting::expect(size);
    nlohmann::json startBody{{"name", name}, {"size", size}};
    if (parent) {
        startBody["parent"] = *parent;
    }
    if (replaces) {
        startBody["replaces"] = *replaces;
    }
    if (expectedEtag) {
        startBody["expected_etag"] = *expectedEtag;
    }
    auto start = send<UploadStart>("sync/uploads/start", {}, "POST", Json::serialize(startBody));
    if (!start) {
        throw DriveAPIError::noData();
    }
    // Upload identifiers go into paths encoded like keys, so one can never add a segment or a query.
    const std::string uploadPath = "sync/uploads/" + pathSegment(start->id);
    try {
        foundation::UniqueFd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            foundation::files::throwErrno("cannot open file", from, errno);
        }
        if (start->parts < 1 || start->partBytes < 1) {
            throw DriveAPIError(200, "upload_start_invalid", "The server named no parts for the upload.");
        }
        // The parts are cut from the file as it is now and sent straight from it, so memory stays small
        // whatever part size the server names; a file that no longer fits the parts is never stored.
        const std::int64_t fileSize = sizeOf(fd.get(), from);
        if (!partsCoverExactly(fileSize, start->partBytes, start->parts)) {
            throw sizeChanged();
        }
        std::map<std::string, std::string> addresses;
        nlohmann::json stored = nlohmann::json::array();
        for (std::int64_t number = 1; number <= start->parts; ++number) {
            const std::string label = std::to_string(number);
            if (!addresses.contains(label)) {
                nlohmann::json numbers = nlohmann::json::array();
                for (std::int64_t n = number; n <= std::min(number + addressBatch - 1, start->parts); ++n) {
                    numbers.push_back(n);
                }
                auto batch = send<PartUrls>(uploadPath + "/parts", {}, "POST",
                                            Json::serialize(nlohmann::json{{"part_numbers", numbers}}));
                if (!batch) {
                    throw DriveAPIError::noData();
                }
                for (auto& [key, address] : batch->urls) {
                    addresses[key] = std::move(address);
                }
            }
            auto found = addresses.find(label);
            auto address = found == addresses.end() ? std::nullopt : partAddress(found->second);
            if (!address) {
                throw DriveAPIError(0, "upload_part_missing",
                                    "The server named no address for part " + label + ".");
            }
            const std::int64_t offset = (number - 1) * start->partBytes;
            const foundation::FileRange part{fd.get(), offset, std::min(start->partBytes, fileSize - offset),
                                             from};
            std::string etag;
            try {
                etag = putPart(part, *address, number);
            } catch (const foundation::UrlError&) {
                if (sizeOf(fd.get(), from) != fileSize) {
                    throw sizeChanged();
                }
                throw;
            }
            if (sizeOf(fd.get(), from) != fileSize) {
                throw sizeChanged();
            }
            stored.push_back(nlohmann::json{{"part_number", number}, {"etag", etag}});
        }
        fd.reset();
        return nodeRequest(uploadPath + "/complete", "POST", nlohmann::json{{"parts", stored}});
    } catch (...) {
        abortUpload(start->id);
        throw;
    }
}

} // namespace drivekit
