#pragma once

#include <string>

namespace platform::fileprovider {

// A position inside a listing, as bytes chosen by the extension; a listing starts at one of the two
// initial pages.
struct Page {
    std::string rawValue;

    static const Page initialPageSortedByDate;
    static const Page initialPageSortedByName;

    bool operator==(const Page&) const = default;
};

inline const Page Page::initialPageSortedByDate{"initialPageSortedByDate"};
inline const Page Page::initialPageSortedByName{"initialPageSortedByName"};

} // namespace platform::fileprovider
