#include "platform/security/keychain.h"

#include "platform/foundation/file_lock.h"
#include "platform/foundation/files.h"
#include "platform/foundation/hex_encoding.h"
#include "platform/foundation/unique_fd.h"
#include "platform/foundation/user_folders.h"
#include "platform/security/keychain_error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>
#include <vector>

namespace platform::security {
namespace {

namespace fs = std::filesystem;
using foundation::UniqueFd;

constexpr const char* accessibilityName = "afterFirstUnlockThisDeviceOnly";

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(written));
    return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out(3 * text.size() / 4, '\0');
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (written < 0) {
        return std::nullopt;
    }
    // The decoder counts the padding as zero bytes.
    std::size_t padding =
        std::size_t(std::count(text.end() - std::min<std::size_t>(2, text.size()), text.end(), '='));
    out.resize(std::size_t(written) - padding);
    return out;
}

std::string hexSha256(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return foundation::hexEncoded(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

nlohmann::json encodeItem(const GenericPasswordItem& item) {
    nlohmann::json out = {{"service", item.service}, {"account", item.account}, {"data", base64(item.data)}};
    if (item.accessGroup) {
        out["accessGroup"] = *item.accessGroup;
    }
    if (item.accessibility) {
        out["accessibility"] = accessibilityName;
    }
    return out;
}

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

GenericPasswordItem decodeItem(const nlohmann::json& object) {
    GenericPasswordItem item;
    item.service = object.at("service").get<std::string>();
    item.account = object.at("account").get<std::string>();
    item.accessGroup = optionalText(object, "accessGroup");
    if (auto accessibility = optionalText(object, "accessibility")) {
        if (*accessibility != accessibilityName) {
            throw std::invalid_argument("accessibility");
        }
        item.accessibility = Accessibility::afterFirstUnlockThisDeviceOnly;
    }
    auto data = fromBase64(object.at("data").get<std::string>());
    if (!data) {
        throw std::invalid_argument("data");
    }
    item.data = std::move(*data);
    return item;
}

// A damaged file holds no items.
std::vector<GenericPasswordItem> decodeItems(const std::string& text) {
    try {
        auto document = nlohmann::json::parse(text);
        std::vector<GenericPasswordItem> items;
        for (const auto& object : document.at("items")) {
            items.push_back(decodeItem(object));
        }
        return items;
    } catch (const std::exception&) {
        return {};
    }
}

std::string encodeItems(const std::vector<GenericPasswordItem>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) {
        list.push_back(encodeItem(item));
    }
    try {
        return nlohmann::json{{"items", list}}.dump();
    } catch (const nlohmann::json::exception&) {
        // Service, account and group must be UTF-8 text.
        throw KeychainError(KeychainStatus::param, "write");
    }
}

std::vector<GenericPasswordItem> readItems(const fs::path& file, const char* operation) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        throw KeychainError(KeychainStatus::io, operation);
    }
    std::string text;
    char buffer[8192];
    while (true) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw KeychainError(KeychainStatus::io, operation);
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, std::size_t(count));
    }
    return decodeItems(text);
}

bool matches(const GenericPasswordItem& item, const GenericPasswordQuery& query) {
    return item.service == query.service && item.account == query.account &&
           (!query.accessGroup || item.accessGroup == query.accessGroup);
}

bool sameItem(const GenericPasswordItem& item, const GenericPasswordQuery& query) {
    return item.service == query.service && item.account == query.account &&
           item.accessGroup == query.accessGroup;
}

} // namespace

Keychain::Keychain() : Keychain(defaultFolder()) {}

Keychain::Keychain(fs::path folder) : folder_(std::move(folder)) {}

fs::path Keychain::defaultFolder() {
    return foundation::applicationDataFolder() / "keychain";
}

fs::path Keychain::itemFile(const GenericPasswordQuery& query) const {
    std::string key = query.service;
    key += '\0';
    key += query.account;
    return folder_ / (hexSha256(key) + ".item");
}

fs::path Keychain::lockFile() const {
    return folder_ / "keychain.lock";
}

GenericPasswordItem Keychain::copyMatching(const GenericPasswordQuery& query) const {
    for (auto& item : readItems(itemFile(query), "look-up")) {
        if (matches(item, query)) {
            return std::move(item);
        }
    }
    throw KeychainError(KeychainStatus::itemNotFound, "look-up");
}

namespace {

// Runs `change` on the items of one file under the keychain's lock and writes the result back.
template <typename Change>
void readModifyWrite(const fs::path& folder, const fs::path& lock, const fs::path& file,
                     const char* operation, Change change) {
    try {
        foundation::files::createDirectories(folder, 0700);
        auto held = foundation::FileLock::acquire(lock);
        auto items = readItems(file, operation);
        change(items);
        if (items.empty()) {
            foundation::files::remove(file);
        } else {
            foundation::files::atomicWrite(file, encodeItems(items), 0600);
        }
    } catch (const fs::filesystem_error&) {
        throw KeychainError(KeychainStatus::io, operation);
    }
}

} // namespace

void Keychain::add(const GenericPasswordQuery& query, std::string_view data, Accessibility accessibility) {
    readModifyWrite(folder_, lockFile(), itemFile(query), "add",
                    [&](std::vector<GenericPasswordItem>& items) {
                        for (const auto& item : items) {
                            if (sameItem(item, query)) {
                                throw KeychainError(KeychainStatus::duplicateItem, "add");
                            }
                        }
                        items.push_back({query.service, query.account, query.accessGroup, accessibility,
                                         std::string(data)});
                    });
}

void Keychain::update(const GenericPasswordQuery& query, std::string_view data) {
    readModifyWrite(folder_, lockFile(), itemFile(query), "update",
                    [&](std::vector<GenericPasswordItem>& items) {
                        bool found = false;
                        for (auto& item : items) {
                            if (matches(item, query)) {
                                item.data = std::string(data);
                                found = true;
                            }
                        }
                        if (!found) {
                            throw KeychainError(KeychainStatus::itemNotFound, "update");
                        }
                    });
}

void Keychain::remove(const GenericPasswordQuery& query) {
    readModifyWrite(
        folder_, lockFile(), itemFile(query), "delete", [&](std::vector<GenericPasswordItem>& items) {
            auto removed =
                std::erase_if(items, [&](const GenericPasswordItem& item) { return matches(item, query); });
            if (removed == 0) {
                throw KeychainError(KeychainStatus::itemNotFound, "delete");
            }
        });
}

} // namespace platform::security
