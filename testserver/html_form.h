#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testserver {

// A form of an HTML page, as a browser would submit it.
struct HtmlForm {
    using Field = std::pair<std::string, std::string>;

    std::string method = "get"; // lower case
    std::string action;         // as written, "" when absent (the page itself)
    std::vector<Field> hiddenFields;
    std::vector<Field>
        submitButtons; // named <button> (submit unless typed otherwise) and <input type="submit">

    // The forms of a page in document order. Attribute values have their character references decoded;
    // comments are passed over.
    static std::vector<HtmlForm> parse(std::string_view html);
};

} // namespace testserver
