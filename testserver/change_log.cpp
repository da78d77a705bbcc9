/*
 * Appends keys to a list and reads it back page by page from a cursor, which is an index into that
 * list tagged with an epoch. since() walks forward and returns the cursor to continue from, while
 * expireAll() only moves the epoch on and leaves the list as it is.
 */
#include "testserver/change_log.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

namespace testserver {

namespace {

struct Position {
    std::uint64_t epoch = 0;
    std::uint64_t offset = 0;
};

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text, so "c1-2-3" fails on the offset "2-3".
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Cursors read "c<epoch>-<offset>"; anything else names no position.
std::optional<Position> parse(std::string_view cursor) {
    if (!cursor.starts_with('c')) {
        return std::nullopt;
    }
    cursor.remove_prefix(1);
    size_t dash = cursor.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    auto epoch = number(cursor.substr(0, dash));
    auto offset = number(cursor.substr(dash + 1));
    if (!epoch || !offset) {
        return std::nullopt;
    }
    return Position{*epoch, *offset};
}

} // namespace

void ChangeLog::record(const std::string& collectionKey) {
    changes_.push_back(collectionKey);
}

std::string ChangeLog::cursorAt(std::uint64_t position) const {
    return "c" + std::to_string(epoch_) + "-" + std::to_string(position);
}

std::string ChangeLog::cursor() const {
    return cursorAt(changes_.size());
}

ChangesPage ChangeLog::resync() const {
    return {.cursor = cursor(), .changed = {}, .resyncRequired = true, .more = false};
}

ChangesPage ChangeLog::since(const std::string& cursor, std::size_t pageSize) const {
    auto position = parse(cursor);
    if (!position || position->epoch != epoch_ || position->offset > changes_.size()) {
        return resync();
    }
    pageSize = std::max<std::size_t>(pageSize, 1);
    ChangesPage page;
    std::set<std::string> listed;
    std::uint64_t next = position->offset;
    for (; next < changes_.size(); ++next) {
        const std::string& key = changes_[next];
        // Repeats are skipped before the page limit is checked, so a full page still consumes
        // them. With changes a, b, a, c and a page size of 2, reading from offset 0 lists a and b,
        // passes the second a and stops at c, which gives offset 3 and more = true.
        if (listed.contains(key)) {
            continue;
        }
        if (page.changed.size() == pageSize) {
            break;
        }
        listed.insert(key);
        page.changed.push_back(key);
    }
    page.cursor = cursorAt(next);
    page.more = next < changes_.size();
    return page;
}

void ChangeLog::expireAll() {
    ++epoch_;
}

} // namespace testserver
