#include "platform/fileprovider/content_type.h"

#include <gtest/gtest.h>

namespace {

using platform::fileprovider::ContentType;
using platform::fileprovider::pathExtension;

TEST(ContentType, AKnownExtensionYieldsItsTypeWhateverItsCase) {
    struct Case {
        const char* extension;
        const char* identifier;
        ContentType conformsTo;
    };
    const Case cases[] = {
        {"pdf", "com.adobe.pdf", ContentType::data()},
        {"PDF", "com.adobe.pdf", ContentType::data()},
        {"txt", "public.plain-text", ContentType::data()},
        {"jpg", "public.jpeg", *ContentType::withIdentifier("public.image")},
        {"mp3", "public.mp3", *ContentType::withIdentifier("public.audio")},
        {"mov", "com.apple.quicktime-movie", *ContentType::withIdentifier("public.movie")},
        {"zip", "public.zip-archive", *ContentType::withIdentifier("public.archive")},
        {"docx", "org.openxmlformats.wordprocessingml.document", ContentType::item()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.extension);
        auto type = ContentType::fromFilenameExtension(test.extension);
        ASSERT_TRUE(type);
        EXPECT_EQ(type->identifier(), test.identifier);
        EXPECT_FALSE(type->isDynamic());
        EXPECT_TRUE(type->conforms(test.conformsTo));
        EXPECT_FALSE(type->conforms(ContentType::folder()));
    }
}

TEST(ContentType, PackagesConformToPackageAndNotToData) {
    for (const char* extension : {"rtfd", "key", "pages", "numbers", "app", "bundle"}) {
        SCOPED_TRACE(extension);
        auto type = ContentType::fromFilenameExtension(extension, ContentType::directory());
        ASSERT_TRUE(type);
        EXPECT_TRUE(type->conforms(ContentType::package()));
        EXPECT_TRUE(type->conforms(ContentType::item()));
        EXPECT_FALSE(type->conforms(ContentType::data()));
        EXPECT_FALSE(type->conforms(ContentType::folder()));
    }
}

TEST(ContentType, AnUnknownOrUnfittingTagYieldsADynamicTypeOfTheAskedSupertype) {
    struct Case {
        std::optional<ContentType> type;
        ContentType supertype;
    };
    const Case cases[] = {
        {ContentType::fromFilenameExtension("xyzzy"), ContentType::data()},
        {ContentType::fromFilenameExtension("rtfd"), ContentType::data()},
        {ContentType::fromMimeType("application/x-unheard-of"), ContentType::data()},
        {ContentType::fromFilenameExtension("txt", ContentType::folder()), ContentType::folder()},
    };
    for (const auto& test : cases) {
        ASSERT_TRUE(test.type);
        SCOPED_TRACE(test.type->identifier());
        EXPECT_TRUE(test.type->isDynamic());
        EXPECT_TRUE(test.type->conforms(test.supertype));
        EXPECT_FALSE(test.type->conforms(ContentType::package()));
        EXPECT_EQ(ContentType::withIdentifier(test.type->identifier()), test.type);
    }
    EXPECT_NE(ContentType::fromFilenameExtension("xyzzy"), ContentType::fromFilenameExtension("plugh"));
}

TEST(ContentType, AnEmptyTagYieldsNoType) {
    EXPECT_FALSE(ContentType::fromFilenameExtension(""));
    EXPECT_FALSE(ContentType::fromMimeType(""));
}

TEST(ContentType, AMimeTypeYieldsItsType) {
    EXPECT_EQ(ContentType::fromMimeType("image/png")->identifier(), "public.png");
    EXPECT_EQ(ContentType::fromMimeType("Application/PDF")->identifier(), "com.adobe.pdf");
}

TEST(ContentType, TheBasicTypesConformAsThePlatformsDo) {
    EXPECT_TRUE(ContentType::folder().conforms(ContentType::directory()));
    EXPECT_FALSE(ContentType::folder().conforms(ContentType::package()));
    EXPECT_TRUE(ContentType::symbolicLink().conforms(ContentType::item()));
    EXPECT_FALSE(ContentType::symbolicLink().conforms(ContentType::data()));
    EXPECT_FALSE(ContentType::data().conforms(ContentType::folder()));
    EXPECT_FALSE(ContentType::withIdentifier("dyn.e.zz.public.data"));
    EXPECT_FALSE(ContentType::withIdentifier("dyn.x.61.public.data"));
    EXPECT_FALSE(ContentType::withIdentifier("no.such.type"));
}

TEST(ContentType, ThePathExtensionIsThePartAfterTheLastDotOfTheName) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "pdf"}, {"archive.tar.gz", "gz"}, {"README", ""}, {".DS_Store", ""},
        {"trailing.", ""},     {"dir.d/file", ""},       {"a/b.c", "c"},
    };
    for (const auto& [name, extension] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(pathExtension(name), extension);
    }
}

} // namespace
