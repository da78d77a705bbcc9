#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using platform::foundation::Bundle;
namespace files = platform::foundation::files;

class BundleFolder {
public:
    BundleFolder() : path_(files::makeTemporaryDirectory("bundle-test")) {}
    ~BundleFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(Bundle, ReadsTextValuesOfItsInfoFileOnly) {
    struct Case {
        const char* name;
        std::optional<std::string> info; // none: no Info.json
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a text", R"({"OVAppGroup": "group.a", "Other": 1})", "group.a"},
        {"an empty text", R"({"OVAppGroup": ""})", ""},
        {"absent", R"({"Other": "x"})", std::nullopt},
        {"a number", R"({"OVAppGroup": 7})", std::nullopt},
        {"null", R"({"OVAppGroup": null})", std::nullopt},
        {"not an object", R"(["OVAppGroup"])", std::nullopt},
        {"not JSON", "OVAppGroup = group.a", std::nullopt},
        {"no file", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BundleFolder folder;
        if (c.info) {
            files::atomicWrite(folder.path() / "Info.json", *c.info);
        }
        Bundle bundle(folder.path());
        EXPECT_EQ(bundle.folder(), folder.path());
        EXPECT_EQ(bundle.string("OVAppGroup"), c.expected);
    }
}

TEST(Bundle, TheMainBundleOfAProgramIsTheProgramsFolder) {
    EXPECT_EQ(Bundle::main().folder(), fs::read_symlink("/proc/self/exe").parent_path());
}

} // namespace
