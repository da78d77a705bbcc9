#pragma once

#include "platform/foundation/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

// One version of a file's bytes, kept in a private temporary file that is removed with the last
// reference, so a download in flight keeps the version it started with.
class ContentFile {
public:
    ContentFile(std::filesystem::path path, std::int64_t size) : path_(std::move(path)), size_(size) {}
    ~ContentFile();
    ContentFile(const ContentFile&) = delete;
    ContentFile& operator=(const ContentFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::int64_t size() const { return size_; }
    std::string read() const; // whole; meant for small files

private:
    std::filesystem::path path_;
    std::int64_t size_;
};

using ContentRef = std::shared_ptr<const ContentFile>;

class ContentStore;

// Streams bytes into a new content file; an unfinished writer removes its file.
class ContentWriter {
public:
    explicit ContentWriter(const ContentStore& store);
    ~ContentWriter();
    ContentWriter(const ContentWriter&) = delete;
    ContentWriter& operator=(const ContentWriter&) = delete;

    void append(const char* data, std::size_t size);
    void appendFile(const std::filesystem::path& source);
    ContentRef finish();

private:
    void flush();

    std::filesystem::path path_;
    platform::foundation::UniqueFd fd_;
    std::vector<char> buffer_;
    std::int64_t size_ = 0;
};

// A private temporary folder (0700) holding every content file (0600); removed with the store.
class ContentStore {
public:
    ContentStore();
    ~ContentStore();
    ContentStore(const ContentStore&) = delete;
    ContentStore& operator=(const ContentStore&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    ContentRef fromText(std::string_view text) const;
    ContentRef fromFile(const std::filesystem::path& source) const;
    ContentRef join(const std::vector<ContentRef>& parts) const;

private:
    std::filesystem::path folder_;
};

} // namespace testserver
