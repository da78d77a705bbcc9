#include "platform/fileprovider/content_type.h"

#include "platform/foundation/hex_encoding.h"
#include "platform/foundation/path_extension.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace platform::fileprovider {
namespace {

struct TypeRecord {
    std::string_view identifier;
    std::vector<std::string_view> supertypes;
    std::vector<std::string_view> filenameExtensions;
    std::vector<std::string_view> mimeTypes;
};

const std::vector<TypeRecord>& typeTable() {
    static const std::vector<TypeRecord> table = {
        {"public.item", {}, {}, {}},
        {"public.content", {}, {}, {}},
        {"public.data", {"public.item"}, {}, {"application/octet-stream"}},
        {"public.directory", {"public.item"}, {}, {}},
        {"public.folder", {"public.directory"}, {}, {}},
        {"com.apple.package", {"public.directory"}, {}, {}},
        {"com.apple.bundle", {"public.directory"}, {}, {}},
        {"public.symlink", {"public.item"}, {}, {}},
        {"public.composite-content", {"public.content"}, {}, {}},
        {"public.spreadsheet", {"public.content"}, {}, {}},
        {"public.presentation", {"public.composite-content"}, {}, {}},
        {"public.text", {"public.data", "public.content"}, {}, {}},
        {"public.plain-text", {"public.text"}, {"txt", "text"}, {"text/plain"}},
        {"public.rtf", {"public.text"}, {"rtf"}, {"text/rtf", "application/rtf"}},
        {"public.html", {"public.text"}, {"html", "htm"}, {"text/html"}},
        {"public.xml", {"public.text"}, {"xml"}, {"application/xml", "text/xml"}},
        {"public.json", {"public.text"}, {"json"}, {"application/json"}},
        {"public.delimited-values-text", {"public.text"}, {}, {}},
        {"public.comma-separated-values-text", {"public.delimited-values-text"}, {"csv"}, {"text/csv"}},
        {"public.tab-separated-values-text",
         {"public.delimited-values-text"},
         {"tsv"},
         {"text/tab-separated-values"}},
        {"net.daringfireball.markdown", {"public.plain-text"}, {"md", "markdown"}, {"text/markdown"}},
        {"com.adobe.pdf", {"public.data", "public.composite-content"}, {"pdf"}, {"application/pdf"}},
        {"com.microsoft.word.doc",
         {"public.data", "public.composite-content"},
         {"doc"},
         {"application/msword"}},
        {"org.openxmlformats.wordprocessingml.document",
         {"public.data", "public.composite-content"},
         {"docx"},
         {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
        {"com.microsoft.excel.xls",
         {"public.data", "public.spreadsheet"},
         {"xls"},
         {"application/vnd.ms-excel"}},
        {"org.openxmlformats.spreadsheetml.sheet",
         {"public.data", "public.spreadsheet"},
         {"xlsx"},
         {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
        {"com.microsoft.powerpoint.ppt",
         {"public.data", "public.presentation"},
         {"ppt"},
         {"application/vnd.ms-powerpoint"}},
        {"org.openxmlformats.presentationml.presentation",
         {"public.data", "public.presentation"},
         {"pptx"},
         {"application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
        {"org.oasis-open.opendocument.text",
         {"public.data", "public.composite-content"},
         {"odt"},
         {"application/vnd.oasis.opendocument.text"}},
        {"org.oasis-open.opendocument.spreadsheet",
         {"public.data", "public.spreadsheet"},
         {"ods"},
         {"application/vnd.oasis.opendocument.spreadsheet"}},
        {"org.oasis-open.opendocument.presentation",
         {"public.data", "public.presentation"},
         {"odp"},
         {"application/vnd.oasis.opendocument.presentation"}},
        {"public.image", {"public.data", "public.content"}, {}, {}},
        {"public.jpeg", {"public.image"}, {"jpg", "jpeg", "jpe"}, {"image/jpeg"}},
        {"public.png", {"public.image"}, {"png"}, {"image/png"}},
        {"com.compuserve.gif", {"public.image"}, {"gif"}, {"image/gif"}},
        {"public.tiff", {"public.image"}, {"tif", "tiff"}, {"image/tiff"}},
        {"com.microsoft.bmp", {"public.image"}, {"bmp"}, {"image/bmp"}},
        {"public.heic", {"public.image"}, {"heic"}, {"image/heic"}},
        {"public.svg-image", {"public.image"}, {"svg"}, {"image/svg+xml"}},
        {"org.webmproject.webp", {"public.image"}, {"webp"}, {"image/webp"}},
        {"public.audiovisual-content", {"public.data", "public.content"}, {}, {}},
        {"public.audio", {"public.audiovisual-content"}, {}, {}},
        {"public.mp3", {"public.audio"}, {"mp3"}, {"audio/mpeg"}},
        {"com.apple.m4a-audio", {"public.audio"}, {"m4a"}, {"audio/mp4", "audio/x-m4a"}},
        {"com.microsoft.waveform-audio", {"public.audio"}, {"wav"}, {"audio/wav", "audio/x-wav"}},
        {"public.aiff-audio", {"public.audio"}, {"aif", "aiff"}, {"audio/aiff", "audio/x-aiff"}},
        {"org.xiph.flac", {"public.audio"}, {"flac"}, {"audio/flac"}},
        {"public.movie", {"public.audiovisual-content"}, {}, {}},
        {"public.mpeg-4", {"public.movie"}, {"mp4"}, {"video/mp4"}},
        {"com.apple.quicktime-movie", {"public.movie"}, {"mov"}, {"video/quicktime"}},
        {"public.avi", {"public.movie"}, {"avi"}, {"video/x-msvideo", "video/avi"}},
        {"org.matroska.mkv", {"public.movie"}, {"mkv"}, {"video/x-matroska"}},
        {"public.archive", {"public.data"}, {}, {}},
        {"public.zip-archive", {"public.archive"}, {"zip"}, {"application/zip"}},
        {"org.gnu.gnu-zip-archive",
         {"public.archive"},
         {"gz", "gzip"},
         {"application/gzip", "application/x-gzip"}},
        {"public.tar-archive", {"public.archive"}, {"tar"}, {"application/x-tar"}},
        {"org.7-zip.7-zip-archive", {"public.archive"}, {"7z"}, {"application/x-7z-compressed"}},
        {"com.rarlab.rar-archive",
         {"public.archive"},
         {"rar"},
         {"application/vnd.rar", "application/x-rar-compressed"}},
        {"com.apple.rtfd", {"com.apple.package", "public.composite-content"}, {"rtfd"}, {}},
        {"com.apple.keynote.key", {"com.apple.package", "public.presentation"}, {"key"}, {}},
        {"com.apple.iwork.pages.pages", {"com.apple.package", "public.composite-content"}, {"pages"}, {}},
        {"com.apple.iwork.numbers.numbers", {"com.apple.package", "public.spreadsheet"}, {"numbers"}, {}},
        {"com.apple.application-bundle", {"com.apple.bundle", "com.apple.package"}, {"app"}, {}},
        {"com.apple.plugin", {"com.apple.bundle", "com.apple.package"}, {"bundle", "plugin"}, {}},
        {"com.apple.framework", {"com.apple.bundle"}, {"framework"}, {}},
        {"com.apple.photos.library", {"com.apple.package"}, {"photoslibrary"}, {}},
    };
    return table;
}

const TypeRecord* record(std::string_view identifier) {
    for (const auto& entry : typeTable()) {
        if (entry.identifier == identifier) {
            return &entry;
        }
    }
    return nullptr;
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

// Dynamic identifiers carry what made them: "dyn.<e|m>.<hex of the tag>.<supertype identifier>".
constexpr std::string_view dynamicPrefix = "dyn.";

} // namespace

ContentType ContentType::known(std::string_view identifier) {
    const TypeRecord* entry = record(identifier);
    if (entry == nullptr) {
        throw std::logic_error("unknown built-in content type");
    }
    return ContentType(std::string(entry->identifier),
                       std::vector<std::string>(entry->supertypes.begin(), entry->supertypes.end()));
}

ContentType ContentType::item() {
    return known("public.item");
}
ContentType ContentType::data() {
    return known("public.data");
}
ContentType ContentType::directory() {
    return known("public.directory");
}
ContentType ContentType::folder() {
    return known("public.folder");
}
ContentType ContentType::package() {
    return known("com.apple.package");
}
ContentType ContentType::symbolicLink() {
    return known("public.symlink");
}

bool ContentType::isDynamic() const {
    return identifier_.starts_with(dynamicPrefix);
}

bool ContentType::conforms(const ContentType& supertype) const {
    std::vector<std::string> pending{identifier_};
    std::vector<std::string> seen;
    bool first = true;
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        if (current == supertype.identifier_) {
            return true;
        }
        if (std::find(seen.begin(), seen.end(), current) != seen.end()) {
            continue;
        }
        seen.push_back(current);
        if (first) {
            pending.insert(pending.end(), supertypes_.begin(), supertypes_.end());
            first = false;
        } else if (auto type = withIdentifier(current)) {
            pending.insert(pending.end(), type->supertypes_.begin(), type->supertypes_.end());
        }
    }
    return false;
}

std::optional<ContentType> ContentType::fromTag(char tagClass, std::string_view tag,
                                                const ContentType& supertype) {
    if (tag.empty()) {
        return std::nullopt;
    }
    std::string wanted = lowercased(tag);
    for (const auto& entry : typeTable()) {
        const auto& tags = tagClass == 'e' ? entry.filenameExtensions : entry.mimeTypes;
        if (std::find(tags.begin(), tags.end(), wanted) == tags.end()) {
            continue;
        }
        ContentType candidate = known(entry.identifier);
        if (candidate.conforms(supertype)) {
            return candidate;
        }
    }
    std::string identifier = std::string(dynamicPrefix) + tagClass + "." + foundation::hexEncoded(wanted) +
                             "." + supertype.identifier_;
    return ContentType(std::move(identifier), {supertype.identifier_});
}

std::optional<ContentType> ContentType::fromFilenameExtension(std::string_view filenameExtension,
                                                              const ContentType& supertype) {
    return fromTag('e', filenameExtension, supertype);
}

std::optional<ContentType> ContentType::fromMimeType(std::string_view mimeType,
                                                     const ContentType& supertype) {
    return fromTag('m', mimeType, supertype);
}

std::optional<ContentType> ContentType::withIdentifier(std::string_view identifier) {
    if (record(identifier) != nullptr) {
        return known(identifier);
    }
    if (!identifier.starts_with(dynamicPrefix)) {
        return std::nullopt;
    }
    std::string_view rest = identifier.substr(dynamicPrefix.size());
    if (rest.size() < 2 || (rest[0] != 'e' && rest[0] != 'm') || rest[1] != '.') {
        return std::nullopt;
    }
    rest.remove_prefix(2);
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    auto tag = foundation::hexDecoded(rest.substr(0, dot));
    auto supertype = withIdentifier(rest.substr(dot + 1));
    if (!tag || !supertype) {
        return std::nullopt;
    }
    auto type = fromTag(identifier[dynamicPrefix.size()], *tag, *supertype);
    if (!type || type->identifier_ != identifier) {
        return std::nullopt;
    }
    return type;
}

std::string pathExtension(std::string_view filename) {
    size_t slash = filename.rfind('/');
    if (slash != std::string_view::npos) {
        filename.remove_prefix(slash + 1);
    }
    return std::string(foundation::pathExtension(filename));
}

} // namespace platform::fileprovider
