#pragma once

#include <string>
#include <vector>

namespace extension {

// A list of keys in its standard description, as the extension's log lines show it: ["a", "b"]. Quotes
// and backslashes are escaped, and so are control characters, so that no key can end or forge a line.
std::string describeKeyList(const std::vector<std::string>& keys);

} // namespace extension
