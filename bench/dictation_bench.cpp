// Release-to-paste time of a whole dictation through the test build of the
// program under Wine (tiny model, notepad, espeak microphone), split into stop
// (release until the engine starts), transcription, clean-up (engine done until
// the paste starts) and paste (until notepad shows the text). Everything but the
// transcription is printed as a ratio to the transcription of the same run.
//
// Run through bench/dictation_bench.sh, which gives it a prefix and a microphone.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/e2e/testing/dictation_run.h"

namespace {

using namespace quelvorant;

std::int64_t micros(const json::Value& take, std::string_view key) {
    const auto* value = take.find(key);
    return value && value->is_integer() ? value->as_int() : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    for (int run = 1; run <= runs; ++run) {
        std::string error;
        const auto outcome = app::testing::run_dictation({.program = QV_TEST_BUILD, .model_file = QV_TINY_MODEL}, error);
        if (!error.empty()) {
            std::fprintf(stderr, "run %d failed: %s\n", run, error.c_str());
            return 1;
        }
        const auto& take = outcome.take;
        const double stop = (micros(take, "transcribe_start_us") - outcome.released_us) / 1000.0;
        const double transcription = (micros(take, "transcribe_end_us") - micros(take, "transcribe_start_us")) / 1000.0;
        const double cleanup = (micros(take, "paste_start_us") - micros(take, "transcribe_end_us")) / 1000.0;
        const double paste = (outcome.text_seen_us - micros(take, "paste_start_us")) / 1000.0;
        const double total = (outcome.text_seen_us - outcome.released_us) / 1000.0;
        std::printf("run %d: release to paste %.1f ms (%.1f s of audio)\n", run, total,
                    outcome.samples.size() / 16000.0);
        std::printf("  transcription %8.1f ms  (baseline)\n", transcription);
        std::printf("  stop          %8.1f ms  %.3fx transcription\n", stop, stop / transcription);
        std::printf("  clean-up      %8.1f ms  %.3fx transcription\n", cleanup, cleanup / transcription);
        std::printf("  paste         %8.1f ms  %.3fx transcription\n", paste, paste / transcription);
        std::fflush(stdout);
    }
    return 0;
}
