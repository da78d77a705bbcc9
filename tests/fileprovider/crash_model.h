#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// What the crash-safety child does to its files, step by step, and what each acknowledged step means
// for the tree the user sees. The child prints "B <step>" before a step and "A <number>" (done) or
// "F <number> <errno>" (refused) after it; the parent replays the same steps on its own model.
namespace crash_model {

// Paths below the working folder: a file's contents, none for a folder.
using Tree = std::map<std::string, std::optional<std::string>>;

inline std::string bytesFor(std::uint32_t seed, std::size_t size) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = char('a' + generator() % 26);
    }
    return bytes;
}

struct Step {
    std::string kind = {};
    std::string path = {};
    std::string other = {};
    std::int64_t offset = 0;
    std::uint32_t seed = 0;
    std::int64_t size = 0;

    // Paths are written with "%" and " " escaped: conflict copies have blanks in their names.
    std::string text() const {
        std::ostringstream out;
        out << kind << ' ' << escaped(path) << ' ' << (other.empty() ? "-" : escaped(other)) << ' ' << offset
            << ' ' << seed << ' ' << size;
        return out.str();
    }
    static Step parse(const std::string& line) {
        std::istringstream in(line);
        Step step;
        in >> step.kind >> step.path >> step.other >> step.offset >> step.seed >> step.size;
        step.path = unescaped(step.path);
        step.other = step.other == "-" ? std::string() : unescaped(step.other);
        return step;
    }
    static std::string escaped(const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c == '%' ? "%25" : c == ' ' ? "%20" : std::string(1, c);
        }
        return out;
    }
    static std::string unescaped(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() + 0 && i + 2 <= text.size() - 1) {
                out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }
};

inline std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The tree after the step. A write that was cut short may have written a prefix of its bytes: `cut`
// says how many of them landed.
inline Tree apply(Tree tree, const Step& step, std::optional<std::size_t> cut = std::nullopt) {
    if (step.kind == "create") {
        tree[step.path] = std::string();
    } else if (step.kind == "write") {
        std::string bytes =
            bytesFor(step.seed, std::size_t(step.size)).substr(0, cut.value_or(std::size_t(step.size)));
        std::string& contents = *tree[step.path];
        std::size_t end = std::size_t(step.offset) + bytes.size();
        if (contents.size() < end && !bytes.empty()) {
            contents.resize(end, '\0');
        }
        std::copy(bytes.begin(), bytes.end(), contents.begin() + step.offset);
    } else if (step.kind == "truncate") {
        tree[step.path]->resize(std::size_t(step.size), '\0');
    } else if (step.kind == "rename") {
        tree[step.other] = tree.at(step.path);
        tree.erase(step.path);
    } else if (step.kind == "unlink" || step.kind == "rmdir") {
        tree.erase(step.path);
    } else if (step.kind == "mkdir") {
        tree[step.path] = std::nullopt;
    }
    return tree;
}

// Whether the step can be taken on the tree (its paths are there).
inline bool applies(const Tree& tree, const Step& step) {
    auto isFile = [&](const std::string& path) { return tree.contains(path) && tree.at(path).has_value(); };
    if (step.kind == "write" || step.kind == "truncate" || step.kind == "unlink" || step.kind == "rename") {
        return isFile(step.path);
    }
    if (step.kind == "create" || step.kind == "mkdir") {
        return !tree.contains(step.path);
    }
    return true;
}

// Whether `actual` is a tree the step may have left when the kill cut it short: the tree before it,
// the tree after it, or for a write any prefix of its bytes landed.
inline bool agreesAfterCut(const Tree& before, const Step& step, const Tree& actual) {
    if (actual == before || actual == apply(before, step)) {
        return true;
    }
    if (step.kind != "write") {
        return false;
    }
    auto landed = actual.find(step.path);
    if (landed == actual.end() || !landed->second) {
        return false;
    }
    std::string bytes = bytesFor(step.seed, std::size_t(step.size));
    const std::string& contents = *landed->second;
    std::size_t common = 0;
    while (std::size_t(step.offset) + common < contents.size() && common < bytes.size() &&
           contents[std::size_t(step.offset) + common] == bytes[common]) {
        ++common;
    }
    const std::string& old = *before.at(step.path);
    std::size_t cut = 0;
    if (contents.size() > old.size()) {
        cut = contents.size() - std::size_t(step.offset);
    } else {
        // The first byte from which the file is as it was.
        std::size_t same = contents.size();
        while (same > std::size_t(step.offset) && contents[same - 1] == old[same - 1]) {
            --same;
        }
        cut = same > std::size_t(step.offset) ? same - std::size_t(step.offset) : 0;
    }
    return cut <= common && apply(before, step, cut) == actual;
}

// The next step the child takes, chosen from the tree it has and the file it holds open.
class Chooser {
public:
    explicit Chooser(std::uint32_t seed) : random_(seed) {}

    Step next(const Tree& tree, const std::optional<std::string>& open) {
        auto files = pathsWhere(tree, [](const auto& entry) { return entry.second.has_value(); });
        auto folders = pathsWhere(tree, [](const auto& entry) { return !entry.second.has_value(); });
        folders.insert(folders.begin(), "");
        if (open) {
            switch (pick(6)) {
            case 0:
                return Step{"release", *open};
            case 1:
                return Step{"fsync", *open};
            default: {
                std::int64_t length = std::int64_t(tree.at(*open)->size());
                std::int64_t offset = pick(3) == 0 ? length : std::int64_t(pick(std::uint32_t(length + 1)));
                return Step{
                    "write", *open, "", offset, std::uint32_t(random_()), std::int64_t(1 + pick(40000))};
            }
            }
        }
        switch (pick(12)) {
        case 0:
        case 1:
        case 2: {
            std::string path = join(folders[pick(std::uint32_t(folders.size()))], fileName(pick(8)));
            if (tree.contains(path)) {
                return tree.at(path) ? Step{"open", path} : Step{"drain"};
            }
            return Step{"create", path};
        }
        case 3:
        case 4:
            if (!files.empty()) {
                return Step{"open", files[pick(std::uint32_t(files.size()))]};
            }
            return Step{"drain"};
        case 5:
            if (!files.empty()) {
                return Step{
                    "truncate", files[pick(std::uint32_t(files.size()))], "", 0, 0, std::int64_t(pick(3000))};
            }
            return Step{"drain"};
        case 6:
        case 7: {
            if (files.empty()) {
                return Step{"drain"};
            }
            std::string from = files[pick(std::uint32_t(files.size()))];
            std::string to = join(folders[pick(std::uint32_t(folders.size()))], fileName(pick(8)));
            if (to == from || (tree.contains(to) && !tree.at(to))) {
                return Step{"drain"};
            }
            return Step{"rename", from, to};
        }
        case 8:
            if (!files.empty()) {
                return Step{"unlink", files[pick(std::uint32_t(files.size()))]};
            }
            return Step{"drain"};
        case 9: {
            std::string path =
                join(folders[pick(std::uint32_t(folders.size()))], "d" + std::to_string(pick(3)));
            if (tree.contains(path) || std::count(path.begin(), path.end(), '/') > 2) {
                return Step{"drain"};
            }
            return Step{"mkdir", path};
        }
        case 10:
            for (const auto& folder : folders) {
                bool empty = std::none_of(tree.begin(), tree.end(),
                                          [&](const auto& entry) { return parentOf(entry.first) == folder; });
                if (!folder.empty() && empty) {
                    return Step{"rmdir", folder};
                }
            }
            return Step{"drain"};
        default:
            return Step{"drain"};
        }
    }

private:
    // Two of the eight names differ from two others only in case: they are two files everywhere.
    static std::string fileName(std::uint32_t number) {
        return number < 6 ? "f" + std::to_string(number) : "F" + std::to_string(number - 6);
    }
    static std::string join(const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
    }
    template <typename Predicate>
    static std::vector<std::string> pathsWhere(const Tree& tree, Predicate predicate) {
        std::vector<std::string> paths;
        for (const auto& entry : tree) {
            if (predicate(entry)) {
                paths.push_back(entry.first);
            }
        }
        return paths;
    }
    std::uint32_t pick(std::uint32_t count) { return count == 0 ? 0 : std::uint32_t(random_() % count); }

    std::mt19937 random_;
};

} // namespace crash_model
