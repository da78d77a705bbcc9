#include "platform/foundation/error.h"

namespace platform::foundation {
namespace {

std::string describe(const std::string& domain, std::int64_t code, const Error::UserInfo& userInfo) {
    std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code);
    auto description = userInfo.find(std::string(Error::localizedDescriptionKey));
    if (description != userInfo.end()) {
        text += " \"" + description->second + "\"";
    }
    return text;
}

} // namespace

Error::Error(std::string domain, std::int64_t code, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)),
      description_(describe(domain_, code_, userInfo_)) {}

Error Error::fileProvider(FileProviderErrorCode code, UserInfo userInfo) {
    return Error(std::string(fileProviderDomain), static_cast<std::int64_t>(code), std::move(userInfo));
}

Error Error::cocoa(CocoaErrorCode code, UserInfo userInfo) {
    return Error(std::string(cocoaDomain), static_cast<std::int64_t>(code), std::move(userInfo));
}

bool Error::is(FileProviderErrorCode code) const {
    return domain_ == fileProviderDomain && code_ == static_cast<std::int64_t>(code);
}

bool Error::is(CocoaErrorCode code) const {
    return domain_ == cocoaDomain && code_ == static_cast<std::int64_t>(code);
}

} // namespace platform::foundation
