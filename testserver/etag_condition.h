#pragma once

#include <string>

namespace testserver {

// The etag a precondition names: "*" stays "*" (any etag), one pair of enclosing double quotes is
// removed ("\"e7\"" names e7), anything else is taken as it stands (so W/"e7" matches nothing).
std::string etagOfCondition(const std::string& condition);

} // namespace testserver
