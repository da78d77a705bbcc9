#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// File helpers. Failures throw std::filesystem::filesystem_error naming the path and the errno.
namespace platform::foundation::files {

// A name that can be one component of a path: not "", "." or "..", and neither "/" nor NUL inside.
bool isPathComponent(std::string_view name);

// Creates the folder and its missing parents; folders created here get `mode`.
void createDirectories(const std::filesystem::path& folder, mode_t mode = 0700);

std::string readFile(const std::filesystem::path& file);

// None when the file does not exist; other failures throw.
std::optional<std::string> readFileIfExists(const std::filesystem::path& file);

// Writes a temporary file in the same folder, syncs it and renames it over `file`, so a reader sees
// either the old or the new contents, never a part. The folder must exist.
void atomicWrite(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600);

// True when something was removed; a missing file is not an error.
bool remove(const std::filesystem::path& file);

// Renames `from` to `to`, replacing `to`; across file systems it copies and removes the source.
void moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

std::optional<std::int64_t> fileSize(const std::filesystem::path& file);

// Whether both files can be read and hold the same bytes.
bool haveSameBytes(const std::filesystem::path& first, const std::filesystem::path& second);

// $TMPDIR or /tmp.
std::filesystem::path temporaryDirectory();

// Creates an empty file with a unique name in `folder`, mode 0600, and answers its path.
std::filesystem::path makeTemporaryFile(const std::filesystem::path& folder, std::string_view prefix);

// A fresh private folder (0700) under the temporary directory.
std::filesystem::path makeTemporaryDirectory(std::string_view prefix);

[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& path, int error);

} // namespace platform::foundation::files
