#include "platform/foundation/bundle.h"

#include "platform/foundation/files.h"

#include <dlfcn.h>
#include <link.h>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

nlohmann::json readInfo(const fs::path& file) {
    try {
        auto text = files::readFileIfExists(file);
        if (!text) {
            return nlohmann::json::object();
        }
        auto info = nlohmann::json::parse(*text);
        return info.is_object() ? info : nlohmann::json::object();
    } catch (const std::exception&) {
        return nlohmann::json::object();
    }
}

// The main program's link map has an empty name; a shared object's names its file.
fs::path binaryHoldingThisCode() {
    Dl_info info{};
    link_map* map = nullptr;
    static const int anchor = 0;
    if (dladdr1(&anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map != nullptr &&
        map->l_name != nullptr && map->l_name[0] != '\0') {
        return fs::absolute(map->l_name);
    }
    return fs::read_symlink("/proc/self/exe");
}

} // namespace

Bundle::Bundle(std::filesystem::path folder)
    : folder_(std::move(folder)), info_(readInfo(folder_ / infoFileName)) {}

Bundle Bundle::main() {
    return Bundle(binaryHoldingThisCode().parent_path());
}

std::optional<std::string> Bundle::string(std::string_view key) const {
    auto found = info_.find(key);
    if (found == info_.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace platform::foundation
