#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::foundation {

// HTTP header fields in the order they were given; names compare without regard to ASCII case.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    // Replaces every earlier value of that name; the field takes the place of the first one it replaces.
    void set(std::string name, std::string value);
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    bool contains(std::string_view name) const;
    // Several fields of one name come back joined with ", ", as HTTP allows them to be combined.
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<Field>& all() const { return fields_; }
    bool empty() const { return fields_.empty(); }

    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

} // namespace platform::foundation
