#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testserver {

// One page of the change feed.
struct ChangesPage {
    std::string cursor;
    std::vector<std::string> changed; // collection keys, each once per page
    bool resyncRequired = false;
    bool more = false;
};

// The collections whose contents changed, in order. A cursor names a position in it; cursors handed out
// before the last expireAll() can no longer be followed. Not thread-safe: its owner guards it.
class ChangeLog {
public:
    void record(const std::string& collectionKey);
    std::string cursor() const; // the position after every change so far
    ChangesPage since(const std::string& cursor, std::size_t pageSize) const;
    void expireAll();

private:
    std::string cursorAt(std::uint64_t position) const;
    ChangesPage resync() const;

    std::uint64_t epoch_ = 1;
    std::vector<std::string> changes_; // position n is the state after changes_[0..n)
};

} // namespace testserver
