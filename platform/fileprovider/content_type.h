#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fileprovider {

// A uniform type: an identifier such as "public.jpeg" that conforms to more general types
// ("public.image", "public.data", "public.item"). A built-in table knows the common document, image,
// audio, video, archive and package types. A file-name extension or MIME type the table does not know
// yields a dynamic type that conforms to the asked supertype, as the platform does.
class ContentType {
public:
    static ContentType item();
    static ContentType data();
    static ContentType directory();
    static ContentType folder();
    static ContentType package();
    static ContentType symbolicLink();

    // The known type of the extension (compared without regard to case) that conforms to
    // `supertype`, else a dynamic type conforming to it; none for an empty extension.
    static std::optional<ContentType> fromFilenameExtension(std::string_view filenameExtension,
                                                            const ContentType& supertype = data());
    static std::optional<ContentType> fromMimeType(std::string_view mimeType,
                                                   const ContentType& supertype = data());
    // The type an identifier names: a known type or a dynamic one made by this class; none otherwise.
    static std::optional<ContentType> withIdentifier(std::string_view identifier);

    const std::string& identifier() const { return identifier_; }
    bool isDynamic() const;
    // True for the type itself and every type above it.
    bool conforms(const ContentType& supertype) const;

    bool operator==(const ContentType& other) const { return identifier_ == other.identifier_; }

private:
    ContentType(std::string identifier, std::vector<std::string> supertypes)
        : identifier_(std::move(identifier)), supertypes_(std::move(supertypes)) {}
    static ContentType known(std::string_view identifier);
    static std::optional<ContentType> fromTag(char tagClass, std::string_view tag,
                                              const ContentType& supertype);

    std::string identifier_;
    std::vector<std::string> supertypes_;
};

// The part of a file name after its last dot; empty when there is none or the name starts with its
// only dot.
std::string pathExtension(std::string_view filename);

} // namespace platform::fileprovider
