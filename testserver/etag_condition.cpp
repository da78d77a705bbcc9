#include "testserver/etag_condition.h"

namespace testserver {

std::string etagOfCondition(const std::string& condition) {
    if (condition.size() >= 2 && condition.front() == '"' && condition.back() == '"') {
        return condition.substr(1, condition.size() - 2);
    }
    return condition;
}

} // namespace testserver
