#include "platform/fileprovider/replica_store.h"

#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/path_component.h"
#include "platform/fileprovider/random_name.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace platform::fileprovider {
namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;
using foundation::Instant;
using nlohmann::json;

constexpr const char* stateFileName = "replica.json";

// Texts that are not UTF-8 (identifiers and versions are bytes) are kept as {"hex": digits}.
json bytesValue(const std::string& bytes) {
    if (isValidUtf8(bytes)) {
        return bytes;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return json{{"hex", hex}};
}

std::string bytesFrom(const json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    std::string hex = value.at("hex").get<std::string>();
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

template <typename T, typename Convert>
json optionalValue(const std::optional<T>& value, Convert convert) {
    return value ? json(convert(*value)) : json(nullptr);
}

template <typename T, typename Convert>
std::optional<T> optionalFrom(const json& object, const char* key, Convert convert) {
    if (!object.contains(key) || object.at(key).is_null()) {
        return std::nullopt;
    }
    return convert(object.at(key));
}

std::int64_t nanoseconds(Instant instant) {
    return instant.time_since_epoch().count();
}
Instant instantFrom(const json& value) {
    return Instant(std::chrono::nanoseconds(value.get<std::int64_t>()));
}

json encode(const ReplicaItem& item) {
    return {
        {"identifier", bytesValue(item.identifier.rawValue)},
        {"parent", bytesValue(item.parent.rawValue)},
        {"filename", bytesValue(item.filename)},
        {"isFolder", item.isFolder},
        {"contentType", item.contentType.identifier()},
        {"capabilities", item.capabilities.rawValue()},
        {"contentVersion", bytesValue(item.version.contentVersion)},
        {"metadataVersion", bytesValue(item.version.metadataVersion)},
        {"documentSize", optionalValue(item.documentSize, [](auto size) { return size; })},
        {"creationDate", optionalValue(item.creationDate, nanoseconds)},
        {"contentModificationDate", optionalValue(item.contentModificationDate, nanoseconds)},
        {"contentPolicy", static_cast<int>(item.contentPolicy)},
        {"listed", item.listed},
        {"contentFile", optionalValue(item.contentFile, [](auto& name) { return name; })},
        {"storedContentVersion", optionalValue(item.storedContentVersion, bytesValue)},
        {"isNew", item.isNew},
        {"createAttempted", item.createAttempted},
        {"pendingFields", item.pendingFields.rawValue()},
        {"deletePending", item.deletePending},
        {"excluded", item.excluded},
    };
}

ReplicaItem decode(const json& object) {
    ReplicaItem item;
    item.identifier = ItemIdentifier{bytesFrom(object.at("identifier"))};
    item.parent = ItemIdentifier{bytesFrom(object.at("parent"))};
    item.filename = bytesFrom(object.at("filename"));
    item.isFolder = object.at("isFolder").get<bool>();
    item.contentType = ContentType::withIdentifier(object.at("contentType").get<std::string>())
                           .value_or(item.isFolder ? ContentType::folder() : ContentType::data());
    item.capabilities = ItemCapabilities(object.at("capabilities").get<std::uint64_t>());
    item.version =
        ItemVersion{bytesFrom(object.at("contentVersion")), bytesFrom(object.at("metadataVersion"))};
    item.documentSize = optionalFrom<std::int64_t>(
        object, "documentSize", [](const json& value) { return value.get<std::int64_t>(); });
    item.creationDate = optionalFrom<Instant>(object, "creationDate", instantFrom);
    item.contentModificationDate = optionalFrom<Instant>(object, "contentModificationDate", instantFrom);
    item.contentPolicy = static_cast<ContentPolicy>(object.at("contentPolicy").get<int>());
    item.listed = object.at("listed").get<bool>();
    item.contentFile = optionalFrom<std::string>(object, "contentFile",
                                                 [](const json& value) { return value.get<std::string>(); });
    item.storedContentVersion = optionalFrom<std::string>(object, "storedContentVersion", bytesFrom);
    item.isNew = object.at("isNew").get<bool>();
    item.createAttempted = object.at("createAttempted").get<bool>();
    item.pendingFields = ItemFields(object.at("pendingFields").get<std::uint64_t>());
    item.deletePending = object.at("deletePending").get<bool>();
    item.excluded = object.at("excluded").get<bool>();
    return item;
}

bool isContentFileName(const std::string& name) {
    return name.size() == 33 && name[0] == 'c' &&
           name.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
}

} // namespace

ReplicaStore::ReplicaStore(fs::path folder) : folder_(std::move(folder)) {
    files::createDirectories(folder_ / "contents", 0700);
    files::createDirectories(temporaryFolder(), 0700);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temporaryFolder(), ignored)) {
        fs::remove_all(entry.path(), ignored);
    }
}

ReplicaStore::State ReplicaStore::load() const {
    return load(folder_);
}

ReplicaStore::State ReplicaStore::load(const fs::path& folder) {
    auto text = files::readFileIfExists(folder / stateFileName);
    if (!text) {
        return {};
    }
    try {
        json document = json::parse(*text);
        State state;
        state.anchor = optionalFrom<SyncAnchor>(
            document, "anchor", [](const json& value) { return SyncAnchor{bytesFrom(value)}; });
        for (const auto& object : document.at("items")) {
            ReplicaItem item = decode(object);
            if (item.contentFile && !isContentFileName(*item.contentFile)) {
                item.contentFile.reset();
            }
            state.items.push_back(std::move(item));
        }
        return state;
    } catch (const std::exception& error) {
        hostLog().error("replica unreadable: %{public}s", error.what());
        return {};
    }
}

void ReplicaStore::save(const State& state) const {
    json items = json::array();
    for (const auto& item : state.items) {
        items.push_back(encode(item));
    }
    json document = {
        {"anchor", state.anchor ? bytesValue(state.anchor->rawValue) : json(nullptr)},
        {"items", std::move(items)},
    };
    files::atomicWrite(folder_ / stateFileName, document.dump(), 0600);
}

fs::path ReplicaStore::contentPath(const std::string& contentFile) const {
    return contentPath(folder_, contentFile);
}

fs::path ReplicaStore::contentPath(const fs::path& folder, const std::string& contentFile) {
    return folder / "contents" / contentFile;
}

std::string ReplicaStore::makeContentFile() const {
    std::string name = "c" + randomHex();
    fs::path path = contentPath(name);
    foundation::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        files::throwErrno("cannot create content file", path, errno);
    }
    return name;
}

std::string ReplicaStore::adoptContentFile(const fs::path& file) const {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        files::throwErrno("cannot read fetched contents", file, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        files::throwErrno("fetched contents are not a regular file", file, EINVAL);
    }
    std::string name = "c" + randomHex();
    fs::path path = contentPath(name);
    files::moveFile(file, path);
    if (::chmod(path.c_str(), 0600) != 0) {
        files::throwErrno("cannot set content file mode", path, errno);
    }
    return name;
}

void ReplicaStore::removeContentFile(const std::string& contentFile) const {
    std::error_code ignored;
    fs::remove(contentPath(contentFile), ignored);
}

} // namespace platform::fileprovider
