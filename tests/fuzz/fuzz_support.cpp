#include "fuzz_target.h"
#include "platform/foundation/files.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void violated(const char* property) {
#ifdef ORMVALE_FUZZ_TARGET
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
#else
    throw PropertyViolation(property);
#endif
}

std::map<std::string, Target>& targets() {
    static std::map<std::string, Target> all;
    return all;
}

namespace {

struct ScratchFolder {
    std::filesystem::path path = platform::foundation::files::makeTemporaryDirectory("fuzz");
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

const std::filesystem::path& scratchFolder() {
    static ScratchFolder folder;
    return folder.path;
}

} // namespace fuzz
