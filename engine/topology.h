#pragma once
// How many threads the speech library may use, from the processor's cores.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quelvorant::engine {

inline constexpr std::string_view kEngineThreadsVariable = "QUELVORANT_ENGINE_THREADS";

struct CoreTopology {
    enum class Kind : std::uint8_t { Unknown, Uniform, Hybrid };
    Kind kind = Kind::Unknown;
    std::uint32_t cores = 0;
    std::uint32_t performance_cores = 0;

    bool operator==(const CoreTopology&) const = default;
};

// Walks processor-core records laid out as GetLogicalProcessorInformationEx
// returns them (relationship, size, flags, efficiency class, ...).
CoreTopology count_cores(std::span<const std::byte> records);
CoreTopology count_cores();

// `variable` is the value of QUELVORANT_ENGINE_THREADS, if set; `logical` the
// number of logical processors.
std::int32_t engine_thread_count(std::optional<std::string_view> variable, std::uint32_t logical,
                                 const CoreTopology& topology);
std::int32_t engine_thread_count();

}  // namespace quelvorant::engine
