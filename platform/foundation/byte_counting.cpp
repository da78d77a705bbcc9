#include "platform/foundation/byte_counting.h"

#include <algorithm>

namespace platform::foundation {
namespace {

thread_local ByteCounting* current = nullptr;

} // namespace

ByteCounting::ByteCounting(std::shared_ptr<Progress> bytes) : bytes_(std::move(bytes)), outer_(current) {
    current = this;
}

ByteCounting::~ByteCounting() {
    current = outer_;
}

void ByteCounting::expect(std::int64_t bytes) {
    if (current != nullptr) {
        current->total_ = std::max(current->total_, bytes);
        current->count();
    }
}

void ByteCounting::requestBegins() {
    if (current != nullptr) {
        current->finished_ += current->moving_;
        current->moving_ = 0;
    }
}

void ByteCounting::requestMoved(std::int64_t moved, std::int64_t announced) {
    if (current != nullptr) {
        current->moving_ = moved;
        current->total_ = std::max(current->total_, current->finished_ + announced);
        current->count();
    }
}

void ByteCounting::count() {
    bytes_->setTotalUnitCount(total_);
    bytes_->setCompletedUnitCount(std::min(finished_ + moving_, total_));
}

} // namespace platform::foundation
