// The notices name every third-party library the program's libraries link, and
// everything else it ships (the pages' bundle, the static run-time libraries).
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/assets/notices.h"
#include "linked_libraries.h"

namespace quelvorant::assets {
namespace {

bool has_section(std::string_view heading) {
    return third_party_notices().find("\n### " + std::string(heading) + "\n") != std::string_view::npos;
}

TEST(ThirdPartyNotices, EveryLinkedLibraryHasItsNotice) {
    // A library linked anew needs its row here and its notice in scripts/make-notices.py.
    const std::map<std::string_view, std::string_view> heading{
        {"qv_brotli", "Brotli"},   {"qv_fmt", "fmt"},         {"qv_icu", "ICU"},
        {"qv_kissfft", "kissfft"}, {"qv_libsodium", "libsodium"}, {"qv_nlohmann", "nlohmann-json"},
        {"qv_whisper", "whisper.cpp and ggml"},
    };
    ASSERT_GE(std::size(kLinkedLibraries), 5u);
    for (const auto library : kLinkedLibraries) {
        const auto found = heading.find(library);
        ASSERT_NE(found, heading.end()) << library << " is linked but has no notice";
        EXPECT_TRUE(has_section(found->second)) << found->second;
    }
}

TEST(ThirdPartyNotices, NameWhatShipsBesideTheLibraries) {
    for (const auto section : {"react", "react-dom", "scheduler", "MinGW-w64 runtime",
                               "GCC runtime libraries (libstdc++, libgcc, libgomp)"})
        EXPECT_TRUE(has_section(section)) << section;
    const auto text = third_party_notices();
    EXPECT_TRUE(text.starts_with("# Third-party notices\n"));
    // Each section carries its licence text, not only a name.
    EXPECT_NE(text.find("Permission is hereby granted, free of charge"), std::string_view::npos);
    EXPECT_NE(text.find("## Speech models"), std::string_view::npos);
}

}  // namespace
}  // namespace quelvorant::assets
