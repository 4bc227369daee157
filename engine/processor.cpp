/*
 * Decides whether this PC can run the speech library's CPU code and, if not, words the message for
 * the user. Two flag arrays feed the decision: what the library was built to use, and what CPUID
 * and the operating system report. They are merged by position into a table, and the check walks
 * its rows, collecting the required sets and those of them that are missing. The required sets
 * choose which processor generation the message recommends, and the missing ones are listed by
 * name. Detection runs once and its result is shared by later calls.
 */
#include "engine/processor.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "engine/library.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QV_HAS_CPUID 1
#endif

namespace quelvorant::engine {
namespace {

// Index of each set in `InstructionSetFlags`. The order must stay that of `kInstructionSetNames`,
// because flags and names are paired purely by position.
enum Row : std::size_t {
    kSse3, kSsse3, kAvx, kF16c, kAvx2, kFma, kBmi2, kAvxVnni, kAvx512, kAvx512Vbmi, kAvx512Vnni, kAvx512Bf16,
};

// `index` must be below 32, since shifting a 32-bit value further is undefined.
bool bit(std::uint32_t value, unsigned index) { return ((value >> index) & 1U) != 0; }

#ifdef QV_HAS_CPUID
struct Registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// A leaf the processor does not offer comes back as all zeros, so every feature bit read from it
// counts as absent.
Registers cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    Registers r;
    if (__get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx) == 0) return {};
    return r;
}

// Inline rather than the intrinsic, which would need -mxsave for the whole file.
std::uint64_t xgetbv0() {
    // XGETBV with 0 in ECX reads XCR0 and returns it in two halves, EDX high and EAX low. The
    // instruction faults unless the system has enabled XSAVE, so check the OSXSAVE bit before
    // calling this.
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

InstructionSetFlags detect() {
    InstructionSetFlags flags{};
    // The whole program is built for a baseline that includes SSE3.
    flags[kSse3] = true;

    std::uint32_t max_leaf = 0, unused = 0;
    // If CPUID cannot be read, `max_leaf` stays 0 and the leaves below remain zeroed.
    __get_cpuid(0, &max_leaf, &unused, &unused, &unused);
    const Registers leaf1 = max_leaf >= 1 ? cpuid(1, 0) : Registers{};
    const Registers leaf7 = max_leaf >= 7 ? cpuid(7, 0) : Registers{};
    // Leaf 7 reports its highest subleaf in EAX, so subleaf 1 is read only when that is at least
    // 1.
    const Registers leaf7_1 = max_leaf >= 7 && leaf7.eax >= 1 ? cpuid(7, 1) : Registers{};

    // The wider registers are usable only when the system saves them on a
    // context switch; a processor flag alone is not enough.
    const bool osxsave = bit(leaf1.ecx, 27);
    const std::uint64_t xcr0 = osxsave ? xgetbv0() : 0;
    // Both bits of the mask must be set, not just one. An XCR0 of 0x7 passes here but fails the
    // ZMM test below; 0xE7 passes both.
    const bool ymm_saved = (xcr0 & 0x6) == 0x6;
    const bool zmm_saved = ymm_saved && (xcr0 & 0xE0) == 0xE0;

    flags[kSsse3] = bit(leaf1.ecx, 9);
    // F16C and FMA are VEX-encoded like AVX and fault just the same without
    // the system's YMM support.
    flags[kAvx] = ymm_saved && bit(leaf1.ecx, 28);
    flags[kF16c] = ymm_saved && bit(leaf1.ecx, 29);
    flags[kAvx2] = ymm_saved && bit(leaf7.ebx, 5);
    flags[kFma] = ymm_saved && bit(leaf1.ecx, 12);
    // BMI2 works on general-purpose registers, so it does not depend on saved YMM state.
    flags[kBmi2] = bit(leaf7.ebx, 8);
    flags[kAvxVnni] = ymm_saved && bit(leaf7_1.eax, 4);
    flags[kAvx512] = zmm_saved && bit(leaf7.ebx, 16);
    flags[kAvx512Vbmi] = zmm_saved && bit(leaf7.ecx, 1);
    flags[kAvx512Vnni] = zmm_saved && bit(leaf7.ecx, 11);
    flags[kAvx512Bf16] = zmm_saved && bit(leaf7_1.eax, 5);
    return flags;
}
#else
// Without CPUID no set is reported, so each required one counts as missing.
InstructionSetFlags detect() { return {}; }
#endif

bool starts_with_any(const std::vector<std::string_view>& names, std::initializer_list<std::string_view> prefixes) {
    for (auto name : names)
        for (auto prefix : prefixes)
            if (name.starts_with(prefix)) return true;
    return false;
}

// Goes by what the build requires, not by what is missing: a build needing AVX2 names the 2013
// generation even when only F16C is absent. The tests must run from newest to oldest, because the
// prefix "AVX" also matches "AVX2" and "AVX-512".
std::string_view generation_hint(const std::vector<std::string_view>& required) {
    if (starts_with_any(required, {"AVX-512"})) return "a processor with AVX-512 (Intel Ice Lake, AMD Zen 4 or newer)";
    if (starts_with_any(required, {"AVX-VNNI"})) return "an Intel Alder Lake or AMD Zen 5 processor or newer";
    if (starts_with_any(required, {"AVX2", "FMA", "BMI2"}))
        return "a 2013 or newer processor (Intel Haswell, AMD Excavator or later)";
    if (starts_with_any(required, {"AVX", "F16C"}))
        return "a 2012 or newer processor (Intel Ivy Bridge, AMD Piledriver or later)";
    return "a newer processor";
}

std::string join_names(const std::vector<std::string_view>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Gives "A", "A and B" or "A, B and C".
        if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
        joined += names[i];
    }
    return joined;
}

}  // namespace

InstructionSetTable instruction_set_table(const InstructionSetFlags& required, const InstructionSetFlags& detected) {
    InstructionSetTable table;
    for (std::size_t i = 0; i < kInstructionSetCount; ++i)
        table[i] = {kInstructionSetNames[i], required[i], detected[i]};
    return table;
}

InstructionSetFlags library_instruction_sets() {
    if (auto flags = speech_library_instruction_sets()) return *flags;
    // No library to ask (its DLL is missing): the sets of the shipped build, so
    // the check still refuses a processor that could not run it.
    return {true, true, true, true, true, true, true, false, false, false, false, false};
}

const InstructionSetFlags& detected_instruction_sets() {
    // A function-local static is initialised on the first call, even with several threads calling,
    // and the returned reference stays valid until the program exits.
    static const InstructionSetFlags flags = detect();
    return flags;
}

std::optional<std::string> check_processor(std::span<const InstructionSet> table) {
    std::vector<std::string_view> required;
    std::vector<std::string_view> missing;
    for (const auto& row : table) {
        if (!row.required) continue;
        // Recorded before the detection test, because the hint needs the full list of required
        // sets.
        required.push_back(row.name);
        if (!row.detected) missing.push_back(row.name);
    }
    if (missing.empty()) return std::nullopt;
    return fmt::format("Quelvorant's speech engine needs {}. This PC's processor doesn't support {}, so it can't "
                       "transcribe on this PC.",
                       generation_hint(required), join_names(missing));
}

std::optional<std::string> check_processor() {
    // The temporary table outlives the call that views it, and the returned message owns its text.
    return check_processor(instruction_set_table(library_instruction_sets(), detected_instruction_sets()));
}

}  // namespace quelvorant::engine
