#pragma once

#include "platform/foundation/files.h"
#include "tests/platform/hung_test_bound.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A folder in front of PATH holding stand-ins for the desktop's programs. Each call of a stand-in
// appends its arguments to a record and keeps what it read on its standard input.
class FakePrograms {
public:
    using Call = std::vector<std::string>;

    FakePrograms() {
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        ::setenv("PATH", (folder_.string() + ":" + oldPath_).c_str(), 1);
    }
    ~FakePrograms() {
        ::setenv("PATH", oldPath_.c_str(), 1);
        // A stand-in that was started without being waited for may still write its record while the
        // folder goes: try again for a moment rather than throw from here.
        std::error_code error;
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::filesystem::remove_all(folder_, error);
            if (!error) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // A stand-in that records its call and ends with `exitCode`.
    void add(const std::string& name, int exitCode = 0) {
        auto record = (folder_ / (name + ".calls")).string();
        auto input = (folder_ / (name + ".input")).string();
        platform::foundation::files::atomicWrite(
            folder_ / name,
            // One printf, so one write: calls that run at once never mix their lines in the record.
            "#!/bin/sh\ncat > '" + input + "'\nprintf '%s\\n' \"$@\" '\x1e' >> '" + record + "'\nexit " +
                std::to_string(exitCode) + "\n",
            0700);
    }

    // Every finished call so far, each as its argument vector.
    std::vector<Call> calls(const std::string& name) const {
        std::vector<Call> calls;
        auto text = platform::foundation::files::readFileIfExists(folder_ / (name + ".calls"));
        Call current;
        std::size_t start = 0;
        while (text && start < text->size()) {
            auto end = text->find('\n', start);
            auto line = text->substr(start, end - start);
            start = end == std::string::npos ? text->size() : end + 1;
            if (line == "\x1e") {
                calls.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(line);
            }
        }
        return calls;
    }

    // Waits until the stand-in has finished `count` calls (it may be started in the background), and
    // answers its calls.
    std::vector<Call> waitForCalls(
        const std::string& name, std::size_t count, const std::function<void()>& turn = [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }) const {
        auto deadline = std::chrono::steady_clock::now() + hungTestBound;
        while (calls(name).size() < count && std::chrono::steady_clock::now() < deadline) {
            turn();
        }
        return calls(name);
    }

    std::optional<std::string> input(const std::string& name) const {
        return platform::foundation::files::readFileIfExists(folder_ / (name + ".input"));
    }

private:
    std::filesystem::path folder_ = platform::foundation::files::makeTemporaryDirectory("fake-programs");
    std::string oldPath_;
};
