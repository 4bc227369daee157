/*
 * Checks that backend_display_name gives known backends one fixed spelling whatever the case of
 * the input.
 */
#include "engine/backend.h"

#include <gtest/gtest.h>

namespace quelvorant::engine {
namespace {

TEST(BackendDisplayName, KnownNamesIgnoringCaseOthersAsGiven) {
    struct Case {
        std::string_view name;
        std::string_view expected;
    };
    // "MTL0" also becomes "Metal", while the trailing space makes "cpu " an unknown name: nothing
    // is trimmed.
    const Case cases[] = {
        {"CPU", "CPU"},       {"cpu", "CPU"},       {"Metal", "Metal"},   {"MTL0", "Metal"},
        {"cuda", "CUDA"},     {"ROCM", "ROCm"},     {"vulkan", "Vulkan"}, {"SyCL", "SyCL"},
        {"cpu ", "cpu "},     {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(backend_display_name(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace quelvorant::engine
