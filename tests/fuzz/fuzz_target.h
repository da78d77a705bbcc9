#pragma once

// A fuzz target is one function over the bytes of one input. Built with ORMVALE_FUZZ_TARGET it becomes the
// libFuzzer entry point of its own program; otherwise it is registered under its name, so that the suite
// FuzzRegressions replays every kept input of it as a plain test.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fuzz {

using Target = void (*)(std::string_view input);

// A property of the code that an input broke; a crash for libFuzzer, a failure for the replay.
class PropertyViolation : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void violated(const char* property);

inline void require(bool holds, const char* property) {
    if (!holds) {
        violated(property);
    }
}

std::map<std::string, Target>& targets();

inline bool registerTarget(const char* name, Target target) {
    targets().emplace(name, target);
    return true;
}

// A private folder for the files a target reads, made once per process and removed at its end.
const std::filesystem::path& scratchFolder();

} // namespace fuzz

#ifdef ORMVALE_FUZZ_TARGET
#define FUZZ_TARGET(name)                                                                                    \
    static void fuzzOne_##name(std::string_view input);                                                      \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {                      \
        fuzzOne_##name(std::string_view(reinterpret_cast<const char*>(data), size));                         \
        return 0;                                                                                            \
    }                                                                                                        \
    static void fuzzOne_##name(std::string_view input)
#else
#define FUZZ_TARGET(name)                                                                                    \
    static void fuzzOne_##name(std::string_view input);                                                      \
    [[maybe_unused]] static const bool registered_##name = fuzz::registerTarget(#name, &fuzzOne_##name);     \
    static void fuzzOne_##name(std::string_view input)
#endif
