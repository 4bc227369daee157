// Transcription through our engine against a direct call of the speech library
// on the same model, audio and thread count: the engine's own cost (gate, chunking,
// request building, session cache) shows as the ratio.
//
//   engine_bench [MODEL.bin] [TAKES]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <whisper.h>

#include "core/log.h"
#include "engine/engine.h"

namespace {

using namespace quelvorant;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 2;

std::vector<float> audio(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.2F * std::sin(static_cast<float>(i) * 0.05F) * std::sin(static_cast<float>(i) * 0.0007F);
    return samples;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void quiet(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path model = argc > 1 ? argv[1] : QV_BENCH_MODEL;
    const int takes = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::vector<float> samples = audio(5 * 16000);
    log::set_sink(nullptr);

    engine::CatalogueEntry entry;
    entry.id = "bench";
    entry.name = "bench";
    entry.file = "model.bin";
    const std::string digest = engine::file_sha256(model).value_or("");
    entry.pin = engine::ModelPin{.revision = "-", .sha256 = digest, .bytes = std::filesystem::file_size(model)};
    entry.uses_vocabulary_prompt = false;
    auto loaded = engine::load_engine(model, entry,
                                      engine::EngineEnvironment{.library = nullptr, .now = {},
                                                                .thread_count = [] { return kThreads; }});
    if (!loaded) {
        std::fprintf(stderr, "engine: %s\n", loaded.error().display().c_str());
        return 1;
    }
    // The library's own path: one context and state, default parameters as the
    // engine's requests leave them.
    whisper_log_set(quiet, nullptr);
    whisper_context_params context_params = whisper_context_default_params();
    context_params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(model.string().c_str(), context_params);
    if (context == nullptr) {
        std::fprintf(stderr, "library: could not load %s\n", model.string().c_str());
        return 1;
    }
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = kThreads;
    params.no_context = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.language = "en";

    // One untimed run each, then alternate so that both see the same machine state.
    (void)loaded->transcribe(samples, "en", {});
    whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
    double engine_ms = 0, library_ms = 0;
    for (int i = 0; i < takes; ++i) {
        auto start = Clock::now();
        auto text = loaded->transcribe(samples, "en", {});
        engine_ms += milliseconds_since(start);
        if (!text) {
            std::fprintf(stderr, "engine: %s\n", text.error().display().c_str());
            return 1;
        }
        start = Clock::now();
        if (whisper_full(context, params, samples.data(), static_cast<int>(samples.size())) != 0) {
            std::fprintf(stderr, "library: run failed\n");
            return 1;
        }
        library_ms += milliseconds_since(start);
    }
    whisper_free(context);

    std::printf("model %s, %d takes of 5 s, %d threads\n", model.filename().string().c_str(), takes, kThreads);
    std::printf("engine:  %8.1f ms per take\n", engine_ms / takes);
    std::printf("library: %8.1f ms per take\n", library_ms / takes);
    std::printf("ratio engine/library: %.2f\n", engine_ms / library_ms);
    return 0;
}
