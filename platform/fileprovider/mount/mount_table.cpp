/*
 * Answers questions about mounts from the text of the kernel's mount table and from path
 * arithmetic alone. Text flows from read through parse and parseLine into a list of Mounted values
 * in table order, and the queries compare the folders in that list lexically. The order carries
 * meaning: holding lets a later entry win a tie, and fuseMountsWithin hands its finds out
 * reversed. Two of the queries take the list from the caller, while isFuseMountPoint and
 * fuseMountsWithin read the table afresh on each call.
 */
#include "platform/fileprovider/mount/mount_table.h"

#include "platform/fileprovider/host_locations.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace platform::fileprovider::mount_table {
namespace {

namespace fs = std::filesystem;

// The table writes a blank, tab, newline and backslash inside a path as a three-digit octal escape.
std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t index = 0; index < field.size(); ++index) {
        // The bound makes sure that three characters follow the backslash: in "a\040" it stands at
        // index 1 of 5 characters, and 1 + 3 < 5 holds. The digits 040 are octal for 32, a blank.
        // A backslash without three octal digits after it is kept as it is.
        if (field[index] == '\\' && index + 3 < field.size()) {
            const std::string digits = field.substr(index + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                text += char(std::stoi(digits, nullptr, 8));
                index += 3;
                continue;
            }
        }
        text += field[index];
    }
    return text;
}

// "36 35 98:0 /root /folder rw,noatime master:1 - type source options": the folder is the fifth field,
// the type the first after the lone "-" (optional fields come between).
std::optional<Mounted> parseLine(const std::string& line) {
    std::istringstream fields(line);
    std::string id, parent, device, root, folder, field;
    if (!(fields >> id >> parent >> device >> root >> folder)) {
        return std::nullopt;
    }
    // The number of optional fields varies, so the loop runs to the "-" or to the end of the line.
    // In the second case field is not "-", and the test below rejects the line.
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (field != "-" || !(fields >> type)) {
        return std::nullopt;
    }
    return Mounted{unescaped(folder), type};
}

// Counts path elements, the root directory being one: "/" gives 1 and "/mnt/a" gives 3.
std::size_t depth(const fs::path& folder) {
    return std::size_t(std::distance(folder.begin(), folder.end()));
}

} // namespace

bool Mounted::isFuse() const {
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.");
}

bool Mounted::isDrive() const {
    return type == std::string("fuse.") + locations::applicationFolderName();
}

std::vector<Mounted> read() {
    std::ifstream file("/proc/self/mountinfo");
    std::ostringstream table;
    table << file.rdbuf();
    return parse(table.str());
}

std::vector<Mounted> parse(const std::string& table) {
    std::vector<Mounted> mounts;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto mounted = parseLine(line)) {
            mounts.push_back(std::move(*mounted));
        }
    }
    return mounts;
}

std::optional<Mounted> holding(const fs::path& path, const std::vector<Mounted>& mounts) {
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    const fs::path normal = path.lexically_normal();
    std::optional<Mounted> innermost;
    for (const auto& mounted : mounts) {
        // Compares whole components: "/mnt/a/b" relative to "/mnt/a" is "b" and "/mnt/a" itself is
        // ".", while "/mnt/ab" gives "../ab" and so does not lie in it.
        auto relative = normal.lexically_relative(mounted.folder);
        bool holds = !relative.empty() && *relative.begin() != "..";
        if (holds && (!innermost || depth(mounted.folder) >= depth(innermost->folder))) {
            innermost = mounted;
        }
    }
    return innermost;
}

bool isInsideDrive(const fs::path& path, const std::vector<Mounted>& mounts) {
    auto mounted = holding(path, mounts);
    return mounted && mounted->isDrive();
}

bool isFuseMountPoint(const fs::path& folder) {
    const fs::path wanted = folder.lexically_normal();
    auto mounts = read();
    return std::any_of(mounts.begin(), mounts.end(),
                       [&](const Mounted& mounted) { return mounted.isFuse() && mounted.folder == wanted; });
}

std::vector<fs::path> fuseMountsWithin(const fs::path& folder) {
    const fs::path top = folder.lexically_normal();
    std::vector<fs::path> within;
    for (const auto& mounted : read()) {
        auto relative = mounted.folder.lexically_relative(top);
        if (mounted.isFuse() && !relative.empty() && *relative.begin() != "..") {
            within.push_back(mounted.folder);
        }
    }
    std::reverse(within.begin(), within.end());
    return within;
}

} // namespace platform::fileprovider::mount_table
