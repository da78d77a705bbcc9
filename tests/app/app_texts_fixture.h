#pragma once

#include "platform/foundation/host_information.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sets the user's preferred languages through the locale variables and puts them back after the test.
class AppTexts : public ::testing::Test {
protected:
    AppTexts() {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~AppTexts() override {
        for (const auto& [name, value] : saved_) {
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        }
    }

    // Tags as the platform gives them ("de-CH"); an empty list leaves the user without a language.
    void prefer(const std::vector<std::string>& tags) {
        for (const char* name : names) {
            ::unsetenv(name);
        }
        if (!tags.empty()) {
            std::string list;
            for (const auto& tag : tags) {
                list += (list.empty() ? "" : ":") + localeName(tag);
            }
            ::setenv("LANG", (localeName(tags.front()) + ".UTF-8").c_str(), 1);
            ::setenv("LANGUAGE", list.c_str(), 1);
        }
        ASSERT_EQ(platform::foundation::preferredLanguages(), tags);
    }

private:
    static std::string localeName(std::string tag) {
        for (auto& c : tag) {
            c = c == '-' ? '_' : c;
        }
        return tag;
    }

    static constexpr const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The two languages the texts exist in, as a user of each would set them.
inline const std::vector<std::string> english{"en-US"};
inline const std::vector<std::string> german{"de-DE"};
