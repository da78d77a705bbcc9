#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

// A file of the size filled with a repeating run of letters, written a mebibyte at a time.
inline void writePatternFile(const std::filesystem::path& path, std::int64_t size) {
    constexpr std::int64_t block = 1024 * 1024;
    std::vector<char> bytes(static_cast<std::size_t>(block));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = char('a' + i % 23);
    }
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t written = 0; written < size; written += block) {
        out.write(bytes.data(), std::streamsize(std::min(block, size - written)));
    }
}
