/*
 * Turns captured exceptions into errno numbers. An exception pointer can't be inspected directly,
 * so it is rethrown and the handler that catches it decides: system errors keep their number,
 * framework errors are mapped by domain and code, and whatever has no closer match becomes EIO.
 * The remaining helpers raise system errors and test for one framework code.
 */
#include "platform/fileprovider/host/replica_error.h"

#include "platform/fileprovider/host/extension_timeout_error.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/error.h"

#include <cerrno>
#include <new>
#include <string>

namespace platform::fileprovider {
namespace {

using foundation::CocoaErrorCode;
using foundation::Error;
using foundation::FileProviderErrorCode;

// A code without a case matches nothing and leaves its switch, so it ends as EIO, like an unknown
// domain.
int errnoForFramework(const Error& error) {
    if (error.domain() == Error::fileProviderDomain) {
        switch (static_cast<FileProviderErrorCode>(error.code())) {
        case FileProviderErrorCode::noSuchItem:
            return ENOENT;
        case FileProviderErrorCode::notAuthenticated:
            return EACCES;
        case FileProviderErrorCode::excludedFromSync:
            return EPERM;
        case FileProviderErrorCode::providerNotFound:
            return ENODEV;
        case FileProviderErrorCode::serverUnreachable:
        case FileProviderErrorCode::syncAnchorExpired:
            return EIO;
        }
        return EIO;
    }
    if (error.domain() == Error::cocoaDomain) {
        switch (static_cast<CocoaErrorCode>(error.code())) {
        case CocoaErrorCode::fileReadNoPermission:
        case CocoaErrorCode::fileWriteNoPermission:
            return EACCES;
        case CocoaErrorCode::featureUnsupported:
            return ENOTSUP;
        }
    }
    return EIO;
}

} // namespace

// The pointer must not be null, since rethrowing a null one is undefined; other exception types
// give nullopt.
std::optional<Error> frameworkError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& framework) {
        return framework;
    } catch (...) {
        return std::nullopt;
    }
}

bool isFrameworkError(std::exception_ptr error, FileProviderErrorCode code) {
    auto framework = error ? frameworkError(error) : std::nullopt;
    return framework && framework->is(code);
}

// The generic category lets errnoFor answer the same number: no_space_on_device comes back as
// ENOSPC.
void failWith(std::errc code, std::string_view what) {
    throw std::system_error(std::make_error_code(code), std::string(what));
}

int errnoFor(std::exception_ptr error) noexcept {
    if (!error) {
        return EIO;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        int value = failure.code().value();
        // Only these two categories count as errno numbers; a stream failure with value 1 would
        // otherwise read as EPERM. Zero would mean success, so it too becomes EIO.
        bool isErrno = failure.code().category() == std::generic_category() ||
                       failure.code().category() == std::system_category();
        return isErrno && value > 0 ? value : EIO;
    } catch (const Error& framework) {
        return errnoForFramework(framework);
    } catch (const InvalidNameError&) {
        return EINVAL;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const ExtensionTimeoutError&) {
        return EIO;
    } catch (...) {
        return EIO;
    }
}

} // namespace platform::fileprovider
