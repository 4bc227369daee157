// Transcription through our engine against a direct call of the speech library
// on the same model, audio and thread count: the engine's own cost (gate, chunking,
// request building, session cache) shows as the ratio. Whisper and Parakeet
// models alike; by default the tiny test models of both kinds.
//
//   engine_bench [MODEL.bin ...] [--takes N] [--threads N]
//
// The thread count is the program's own choice unless --threads gives one.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <parakeet.h>
#include <whisper.h>

#include "bench/bench_engine.h"
#include "core/log.h"
#include "engine/topology.h"

namespace {

using namespace quelvorant;

void quiet_whisper(ggml_log_level, const char*, void*) {}

// One run of the library itself, the way the engine's requests leave its
// parameters; false when the run fails.
using DirectRun = std::function<bool(const std::vector<float>&)>;

struct Direct {
    DirectRun run;
    std::function<void()> release;
};

std::optional<Direct> direct_whisper(const std::filesystem::path& model, int threads) {
    whisper_context_params context_params = whisper_context_default_params();
    context_params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(model.string().c_str(), context_params);
    if (context == nullptr) return std::nullopt;
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads;
    params.no_context = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.language = "en";
    return Direct{[context, params](const std::vector<float>& samples) {
                      return whisper_full(context, params, samples.data(), static_cast<int>(samples.size())) == 0;
                  },
                  [context] { whisper_free(context); }};
}

std::optional<Direct> direct_parakeet(const std::filesystem::path& model, int threads) {
    parakeet_context_params context_params = parakeet_context_default_params();
    context_params.use_gpu = false;
    parakeet_context* context = parakeet_init_from_file_with_params(model.string().c_str(), context_params);
    if (context == nullptr) return std::nullopt;
    parakeet_full_params params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
    params.n_threads = threads;
    params.no_context = true;
    return Direct{[context, params](const std::vector<float>& samples) {
                      return parakeet_full(context, params, samples.data(), static_cast<int>(samples.size())) == 0;
                  },
                  [context] { parakeet_free(context); }};
}

int bench_model(const std::filesystem::path& model, int takes, int threads, const std::vector<float>& samples) {
    auto loaded = bench::load_engine_at(model, threads);
    if (!loaded) {
        std::fprintf(stderr, "engine: %s\n", loaded.error().display().c_str());
        return 1;
    }
    const bool parakeet = loaded->model_label().starts_with("parakeet");
    auto direct = parakeet ? direct_parakeet(model, threads) : direct_whisper(model, threads);
    if (!direct) {
        std::fprintf(stderr, "library: could not load %s\n", model.string().c_str());
        return 1;
    }

    // One untimed run each, then alternate so that both see the same machine state.
    (void)loaded->transcribe(samples, "en", {});
    (void)direct->run(samples);
    std::vector<double> engine_times, library_times;
    for (int i = 0; i < takes; ++i) {
        auto start = bench::Clock::now();
        auto text = loaded->transcribe(samples, "en", {});
        engine_times.push_back(bench::milliseconds_since(start));
        if (!text) {
            std::fprintf(stderr, "engine: %s\n", text.error().display().c_str());
            return 1;
        }
        start = bench::Clock::now();
        if (!direct->run(samples)) {
            std::fprintf(stderr, "library: run failed\n");
            return 1;
        }
        library_times.push_back(bench::milliseconds_since(start));
    }
    direct->release();

    const double engine_ms = bench::median(engine_times);
    const double library_ms = bench::median(library_times);
    std::printf("model %s (%s), median of %d takes of 5 s, %d threads\n", model.filename().string().c_str(),
                loaded->model_label().c_str(), takes, threads);
    std::printf("  engine:  %8.1f ms per take\n", engine_ms);
    std::printf("  library: %8.1f ms per take\n", library_ms);
    std::printf("  ratio engine/library: %.2f\n", engine_ms / library_ms);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> models;
    int takes = 5;
    int threads = engine::engine_thread_count();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--takes" || arg == "--threads") && i + 1 < argc) {
            (arg == "--takes" ? takes : threads) = std::max(1, std::atoi(argv[++i]));
        } else {
            models.emplace_back(arg);
        }
    }
    if (models.empty()) models = {QV_BENCH_WHISPER_MODEL, QV_BENCH_PARAKEET_MODEL};
    log::set_sink(nullptr);
    whisper_log_set(quiet_whisper, nullptr);
    parakeet_log_set(quiet_whisper, nullptr);
    const std::vector<float> samples = bench::take_audio(5 * 16000);
    for (const auto& model : models)
        if (const int status = bench_model(model, takes, threads, samples); status != 0) return status;
    return 0;
}
