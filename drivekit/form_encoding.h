#pragma once

#include <map>
#include <string>
#include <string_view>

namespace drivekit::FormEncoding {

// Unicode letters, marks and digits and "-", ".", "_", "~" pass; every other character becomes "%"
// and two upper-case hex digits per UTF-8 byte (a space is "%20", "+" is "%2B"). Bytes that are not
// UTF-8 are encoded one by one.
std::string encode(std::string_view text);

// "name=value" pairs in ascending order of name, joined by "&", names and values encoded alike.
std::string body(const std::map<std::string, std::string>& form);

} // namespace drivekit::FormEncoding
