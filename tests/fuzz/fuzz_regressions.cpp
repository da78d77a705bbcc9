// Replays every kept input of every fuzz target (the seeds and each input that once failed) as plain
// tests, so that what fuzzing found stays fixed.

#include "fuzz_target.h"
#include "platform/foundation/files.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> targetNames() {
    std::vector<std::string> names;
    for (const auto& [name, target] : fuzz::targets()) {
        names.push_back(name);
    }
    return names;
}

class FuzzRegressions : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzRegressions, KeptInputsPass) {
    fs::path folder = fs::path(FUZZ_SEEDS_FOLDER) / GetParam();
    ASSERT_TRUE(fs::is_directory(folder)) << "no seeds for " << GetParam();
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(folder)) {
        inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    EXPECT_FALSE(inputs.empty());
    auto target = fuzz::targets().at(GetParam());
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        auto bytes = platform::foundation::files::readFile(input);
        EXPECT_NO_THROW(target(bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(targetNames()),
                         [](const auto& info) { return info.param; });

} // namespace
