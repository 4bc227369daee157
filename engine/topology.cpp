/*
 * Turns the raw processor-core records, the logical processor count and an optional variable into
 * a thread count for the engine. The overloads without arguments read these from the system and
 * pass them to the overloads with arguments, which work from their parameters alone and so can be
 * tested with made-up input. A variable that parses to 1 or more wins outright; otherwise the
 * topology decides. Missing records give the Unknown topology, and the logical count then stands
 * in for the cores.
 */
#include "engine/topology.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/system_info.h"
#include "core/unicode.h"

namespace quelvorant::engine {
namespace {

// Relationship (4 bytes), size (4), flags (1), efficiency class (1). Read by
// offset: not every SDK's headers name the efficiency class.
constexpr std::size_t kRecordHeader = 10;
constexpr std::size_t kEfficiencyClassOffset = 9;
constexpr std::uint32_t kRelationProcessorCore = 0;
constexpr std::int32_t kMaxThreads = 8;
// From this many processors on, one is left to the rest of the system: one
// thread fewer costs little there, and a dictation no longer waits for whichever
// of its threads another program has pushed off a core.
constexpr std::int64_t kLeaveOneFrom = 8;

// Copied with memcpy because a record may start at any offset, where reading through a cast
// pointer could be misaligned.
std::uint32_t read_u32(const std::byte* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// An optional sign and decimal digits only, within 32 bits.
std::optional<std::int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after each digit, so a long text cannot overflow the 64 bits. One past INT32_MAX
        // passes here because -2147483648 is valid; the check after the sign refuses it for
        // +2147483648.
        if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

CoreTopology count_cores(std::span<const std::byte> records) {
    std::vector<std::uint8_t> classes;
    std::size_t offset = 0;
    // The offset never passes the end, so the subtraction cannot wrap round.
    while (records.size() - offset >= kRecordHeader) {
        const std::byte* record = records.data() + offset;
        const std::uint32_t size = read_u32(record + 4);
        // A size of 0 would otherwise keep the walk on the same record for ever.
        if (size < kRecordHeader) break;
        if (read_u32(record) == kRelationProcessorCore)
            classes.push_back(std::to_integer<std::uint8_t>(record[kEfficiencyClassOffset]));
        offset += std::min<std::size_t>(size, records.size() - offset);
    }
    if (classes.empty()) return {};
    // The highest class present marks the performance cores: six of class 1 and eight of class 0
    // give Hybrid, 14, 6.
    const std::uint8_t highest = *std::ranges::max_element(classes);
    const auto cores = static_cast<std::uint32_t>(classes.size());
    const auto performance = static_cast<std::uint32_t>(std::ranges::count(classes, highest));
    return {performance == cores ? CoreTopology::Kind::Uniform : CoreTopology::Kind::Hybrid, cores, performance};
}

CoreTopology count_cores() {
    const auto records = system::processor_core_records();
    if (!records) return {};
    return count_cores(*records);
}

std::int32_t engine_thread_count(std::optional<std::string_view> variable, std::uint32_t logical,
                                 const CoreTopology& topology) {
    if (variable) {
        if (const auto value = parse_i32(unicode::trim(*variable)); value && *value >= 1) return *value;
    }
    const std::int64_t logical_count = std::max<std::uint32_t>(logical, 1);
    std::int64_t candidate = logical_count;
    switch (topology.kind) {
        case CoreTopology::Kind::Uniform:
            // Few cores may still use up to 4 logical processors: 2 cores with 4 logical give 4.
            candidate = std::max<std::int64_t>(topology.cores, std::min<std::int64_t>(logical_count, 4));
            break;
        case CoreTopology::Kind::Hybrid: candidate = std::max<std::int64_t>(topology.performance_cores, 2); break;
        case CoreTopology::Kind::Unknown: break;
    }
    if (candidate >= kLeaveOneFrom) candidate -= 1;
    // The logical count limits the floors above too: a hybrid's minimum of 2 becomes 1 on a single
    // processor.
    return static_cast<std::int32_t>(std::min({std::int64_t{kMaxThreads}, logical_count, candidate}));
}

std::int32_t engine_thread_count() {
    const auto variable = system::environment_variable(kEngineThreadsVariable);
    return engine_thread_count(variable ? std::optional<std::string_view>(*variable) : std::nullopt,
                               system::logical_processor_count(), count_cores());
}

}  // namespace quelvorant::engine
