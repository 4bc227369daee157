#pragma once
// Whether this processor can run the speech library's CPU code at all.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelvorant::engine {

inline constexpr std::size_t kInstructionSetCount = 12;

// One flag per instruction set, in the order of `kInstructionSetNames`.
using InstructionSetFlags = std::array<bool, kInstructionSetCount>;

inline constexpr std::array<std::string_view, kInstructionSetCount> kInstructionSetNames = {
    "SSE3", "SSSE3", "AVX", "F16C", "AVX2", "FMA", "BMI2",
    "AVX-VNNI", "AVX-512", "AVX-512 VBMI", "AVX-512 VNNI", "AVX-512 BF16",
};

struct InstructionSet {
    std::string_view name;
    bool required = false;  // the library's CPU code was built to use it
    bool detected = false;  // this processor (and its operating system) offers it
};

using InstructionSetTable = std::array<InstructionSet, kInstructionSetCount>;

InstructionSetTable instruction_set_table(const InstructionSetFlags& required, const InstructionSetFlags& detected);

// The sets the speech library's CPU code is built for.
InstructionSetFlags library_instruction_sets();

// What this processor offers, from CPUID and XGETBV; worked out once per process.
const InstructionSetFlags& detected_instruction_sets();

// Nothing when every required set is present; otherwise the message for the user.
std::optional<std::string> check_processor(std::span<const InstructionSet> table);
std::optional<std::string> check_processor();

}  // namespace quelvorant::engine
