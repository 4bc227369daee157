#pragma once
// What the engine benchmarks share: a take of voice-like audio, an engine loaded
// from any model file at a given thread count, and the median of timed runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_model_record.h"

namespace quelvorant::bench {

using Clock = std::chrono::steady_clock;

// Loud enough for the engine's silence gate, slowly modulated like speech.
inline std::vector<float> take_audio(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.2F * std::sin(static_cast<float>(i) * 0.05F) * std::sin(static_cast<float>(i) * 0.0007F);
    return samples;
}

inline std::expected<engine::Engine, engine::EngineError> load_engine_at(const std::filesystem::path& model,
                                                                         std::int32_t threads) {
    engine::CatalogueEntry entry;
    entry.id = "bench";
    entry.name = "bench";
    entry.file = model.filename().string();
    // The engine loads only a file whose digest is its pin's.
    const std::string digest = engine::file_sha256(model).value_or("");
    entry.pin = engine::ModelPin{.revision = "-", .sha256 = digest, .bytes = std::filesystem::file_size(model)};
    entry.uses_vocabulary_prompt = false;
    return engine::load_engine(model, entry,
                               engine::EngineEnvironment{.library = nullptr, .now = {},
                                                         .thread_count = [threads] { return threads; }});
}

inline double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace quelvorant::bench
