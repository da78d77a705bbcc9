/*
 * Pins down how errnoFor turns a captured failure into the error number that a file system call
 * can return. A single table pairs each exception with its expected number, and one loop runs
 * through it. The failures come from several sources: standard error codes, the extension's own
 * errors, the store, name checks, and objects that are no exceptions at all. Whatever has no
 * closer match ends as EIO.
 */
#include "platform/fileprovider/host/extension_timeout_error.h"
#include "platform/fileprovider/host/replica_error.h"
#include "platform/fileprovider/path_component.h"
#include "platform/fileprovider/sqlite_database.h"
#include "platform/foundation/error.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

namespace fileprovider_test {
namespace {

using namespace platform::fileprovider;
using platform::foundation::CocoaErrorCode;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;

TEST(ReplicaError, EveryFailureBecomesTheErrnoAMountReports) {
    // Holding the failure as an exception_ptr lets one table carry unrelated exception types, a
    // thrown int and a null pointer.
    struct Case {
        const char* name;
        std::exception_ptr error;
        int expected;
    };
    // Builds the error from the portable condition. Its code is in the generic category, whose
    // values are errno values.
    auto system = [](std::errc code) {
        return std::make_exception_ptr(std::system_error(std::make_error_code(code)));
    };
    // A few rows guard special paths. Code 0 must become EIO, because 0 would read as success. The
    // disk-full row uses the system category instead of the generic one, and the read-only row
    // uses filesystem_error, which derives from system_error. A timeout and a store error have no
    // errno of their own and become EIO, while InvalidNameError becomes EINVAL just as
    // invalid_argument does.
    const Case cases[] = {
        {"no such item here", system(std::errc::no_such_file_or_directory), ENOENT},
        {"not a folder", system(std::errc::not_a_directory), ENOTDIR},
        {"a folder", system(std::errc::is_a_directory), EISDIR},
        {"exists", system(std::errc::file_exists), EEXIST},
        {"not empty", system(std::errc::directory_not_empty), ENOTEMPTY},
        {"capabilities", system(std::errc::permission_denied), EACCES},
        {"name", system(std::errc::invalid_argument), EINVAL},
        {"not UTF-8", system(std::errc::illegal_byte_sequence), EILSEQ},
        {"busy", system(std::errc::device_or_resource_busy), EBUSY},
        {"disk full", std::make_exception_ptr(std::system_error(ENOSPC, std::system_category())), ENOSPC},
        {"file system",
         std::make_exception_ptr(
             std::filesystem::filesystem_error("x", std::make_error_code(std::errc::read_only_file_system))),
         EROFS},
        {"a code that is no errno", std::make_exception_ptr(std::system_error(0, std::generic_category())),
         EIO},
        {"no such item there",
         std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::noSuchItem)), ENOENT},
        {"signed out", std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::notAuthenticated)),
         EACCES},
        {"server gone",
         std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::serverUnreachable)), EIO},
        {"anchor expired",
         std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::syncAnchorExpired)), EIO},
        {"excluded", std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::excludedFromSync)),
         EPERM},
        {"closed", std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::providerNotFound)),
         ENODEV},
        {"read refused", std::make_exception_ptr(Error::cocoa(CocoaErrorCode::fileReadNoPermission)), EACCES},
        {"write refused", std::make_exception_ptr(Error::cocoa(CocoaErrorCode::fileWriteNoPermission)),
         EACCES},
        {"unsupported", std::make_exception_ptr(Error::cocoa(CocoaErrorCode::featureUnsupported)), ENOTSUP},
        {"another domain", std::make_exception_ptr(Error("NSURLErrorDomain", -1001)), EIO},
        {"no progress", std::make_exception_ptr(ExtensionTimeoutError("stalled")), EIO},
        {"store", std::make_exception_ptr(SqliteError(13, "full")), EIO},
        {"invalid name", std::make_exception_ptr(InvalidNameError("..")), EINVAL},
        {"memory", std::make_exception_ptr(std::bad_alloc()), ENOMEM},
        {"anything else", std::make_exception_ptr(std::runtime_error("odd")), EIO},
        {"not even an exception", std::make_exception_ptr(42), EIO},
        {"nothing", nullptr, EIO},
    };
    for (const auto& test : cases) {
        // Names the row in a failure message, since every row fails at the same line.
        SCOPED_TRACE(test.name);
        EXPECT_EQ(errnoFor(test.error), test.expected);
    }
}

} // namespace
} // namespace fileprovider_test
