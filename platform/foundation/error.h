#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>

namespace platform::foundation {

// Codes of the File Provider error domain.
enum class FileProviderErrorCode : std::int64_t {
    notAuthenticated = -1000,
    syncAnchorExpired = -1002,
    serverUnreachable = -1004,
    noSuchItem = -1005,
    providerNotFound = -2001,
    excludedFromSync = -2010,
};

// Codes of the Cocoa error domain.
enum class CocoaErrorCode : std::int64_t {
    fileReadNoPermission = 257,
    fileWriteNoPermission = 513,
    featureUnsupported = 3328,
};

// A framework error: a domain text, an integer code and a map of texts. Thrown as an exception and
// handed to completion handlers; two errors are equal when all three parts are.
class Error : public std::exception {
public:
    using UserInfo = std::map<std::string, std::string>;

    static constexpr std::string_view fileProviderDomain = "NSFileProviderErrorDomain";
    static constexpr std::string_view cocoaDomain = "NSCocoaErrorDomain";
    static constexpr std::string_view localizedDescriptionKey = "NSLocalizedDescription";

    Error(std::string domain, std::int64_t code, UserInfo userInfo = {});

    static Error fileProvider(FileProviderErrorCode code, UserInfo userInfo = {});
    static Error cocoa(CocoaErrorCode code, UserInfo userInfo = {});

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }

    bool is(FileProviderErrorCode code) const;
    bool is(CocoaErrorCode code) const;

    // "Error Domain=<domain> Code=<code>", followed by the localized description in double quotes
    // when the user info has one.
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const Error& other) const {
        return domain_ == other.domain_ && code_ == other.code_ && userInfo_ == other.userInfo_;
    }

private:
    std::string domain_;
    std::int64_t code_;
    UserInfo userInfo_;
    std::string description_;
};

} // namespace platform::foundation
