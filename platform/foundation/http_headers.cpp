#include "platform/foundation/http_headers.h"

#include <algorithm>

namespace platform::foundation {

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

bool HttpHeaders::namesEqual(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

void HttpHeaders::set(std::string name, std::string value) {
    auto first = std::find_if(fields_.begin(), fields_.end(),
                              [&](const Field& field) { return namesEqual(field.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::move(name), std::move(value));
        return;
    }
    *first = {std::move(name), std::move(value)};
    fields_.erase(std::remove_if(std::next(first), fields_.end(),
                                 [&](const Field& field) { return namesEqual(field.first, first->first); }),
                  fields_.end());
}

void HttpHeaders::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return namesEqual(field.first, name); });
}

bool HttpHeaders::contains(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const Field& field) { return namesEqual(field.first, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    std::optional<std::string> joined;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (!namesEqual(fieldName, name)) {
            continue;
        }
        if (joined) {
            *joined += ", ";
            *joined += fieldValue;
        } else {
            joined = fieldValue;
        }
    }
    return joined;
}

} // namespace platform::foundation
