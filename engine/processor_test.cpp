/*
 * Tests the processor check at three levels. Made-up flag arrays go through the table and the
 * check to pin the exact message, the table's names and order are compared with a written-out
 * list, and the real detection runs on the machine at hand. Only the last test depends on the
 * hardware.
 */
#include "engine/processor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quelvorant::engine {
namespace {

// Table rows: SSE3 SSSE3 AVX F16C AVX2 FMA BMI2 AVX-VNNI AVX-512 VBMI VNNI BF16.
constexpr InstructionSetFlags kShipped = {true, true, true, true, true, true, true, false, false, false, false, false};
// Serves both as a processor that offers everything and as a build that requires everything.
constexpr InstructionSetFlags kEverything = {true, true, true, true, true, true, true, true, true, true, true, true};

// Repeats the wording of `check_processor` in full, so a change to the message there has to be
// made here too.
std::string message(std::string_view hint, std::string_view missing) {
    return fmt::format("Quelvorant's speech engine needs {}. This PC's processor doesn't support {}, so it can't "
                       "transcribe on this PC.",
                       hint, missing);
}

constexpr std::string_view k2013 = "a 2013 or newer processor (Intel Haswell, AMD Excavator or later)";
constexpr std::string_view k2012 = "a 2012 or newer processor (Intel Ivy Bridge, AMD Piledriver or later)";

// Each case fixes both halves of the message separately: the hint follows `required`, while the
// list of names follows the rows that are required but not detected.
TEST(CheckProcessor, MessagesFollowTheRequiredSetsAndListMissingOnesInTableOrder) {
    struct Case {
        std::string_view what;
        InstructionSetFlags required;
        InstructionSetFlags detected;
        std::optional<std::string> expected;
    };
    // A flag list shorter than twelve leaves the rest false, so `{true, true}` means SSE3 and
    // SSSE3 only and `{}` means nothing. Where AVX-VNNI or AVX-512 is detected but not required,
    // it must not affect the outcome.
    const Case cases[] = {
        {"every required set, no VNNI or AVX-512", kShipped,
         {true, true, true, true, true, true, true, false, false, false, false, false}, std::nullopt},
        {"everything", kShipped, kEverything, std::nullopt},
        {"AVX2 and FMA missing", kShipped,
         {true, true, true, true, false, false, true, true, true, true, true, true}, message(k2013, "AVX2 and FMA")},
        {"only F16C missing still names the 2013 generation", kShipped,
         {true, true, true, false, true, true, true, false, false, false, false, false}, message(k2013, "F16C")},
        {"three missing in table order", kShipped,
         {true, false, true, true, false, false, true, false, false, false, false, false},
         message(k2013, "SSSE3, AVX2 and FMA")},
        {"F16C comes before AVX2", kShipped,
         {true, true, true, false, false, true, true, false, false, false, false, false},
         message(k2013, "F16C and AVX2")},
        {"nothing at all", kShipped, {},
         message(k2013, "SSE3, SSSE3, AVX, F16C, AVX2, FMA and BMI2")},
        {"a build for SSE3 and SSSE3 only", {true, true}, {true, false},
         message("a newer processor", "SSSE3")},
        {"a build up to AVX and F16C", {true, true, true, true}, {true, true, false, true},
         message(k2012, "AVX")},
        {"a build with AVX-VNNI", {true, true, true, true, true, true, true, true}, kShipped,
         message("an Intel Alder Lake or AMD Zen 5 processor or newer", "AVX-VNNI")},
        {"a build with AVX-512 names it over AVX-VNNI", kEverything, kShipped,
         message("a processor with AVX-512 (Intel Ice Lake, AMD Zen 4 or newer)",
                 "AVX-VNNI, AVX-512, AVX-512 VBMI, AVX-512 VNNI and AVX-512 BF16")},
    };
    for (const auto& c : cases) {
        // Comparing the optionals covers both results: an expected `std::nullopt` fails if any
        // message is returned.
        EXPECT_EQ(check_processor(instruction_set_table(c.required, c.detected)), c.expected) << c.what;
    }
}

// Guards the positions that the flag arrays, the `Row` indices and the names all rely on.
TEST(CheckProcessor, TableHasTheTwelveSetsInOrder) {
    const auto table = instruction_set_table(kShipped, kEverything);
    const std::string_view names[] = {"SSE3", "SSSE3", "AVX", "F16C", "AVX2", "FMA", "BMI2",
                                      "AVX-VNNI", "AVX-512", "AVX-512 VBMI", "AVX-512 VNNI", "AVX-512 BF16"};
    // Stops the test on a size mismatch, since the loop indexes `names` by the table's size.
    ASSERT_EQ(table.size(), std::size(names));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, names[i]);
        // `kShipped` requires the first seven rows, SSE3 to BMI2, and none from AVX-VNNI on.
        EXPECT_EQ(table[i].required, i < 7) << names[i];
    }
}

TEST(CheckProcessor, ThisMachineRunsTheEngine) {
    // The build and test machines are Haswell-class or newer.
    EXPECT_EQ(check_processor(), std::nullopt);
    EXPECT_TRUE(detected_instruction_sets()[0]) << "SSE3 is part of the program's baseline";
    // Compares addresses, not values: both calls must return the same stored array instead of
    // detecting again.
    EXPECT_EQ(&detected_instruction_sets(), &detected_instruction_sets());
}

}  // namespace
}  // namespace quelvorant::engine
