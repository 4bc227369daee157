#pragma once
// The test build's record of a dictation: the take the engine transcribed (its
// samples, language and vocabulary), the raw text, and when transcription and
// paste began and ended, so a test can run the same model and clean-up on the
// same audio and compare, and a benchmark can split the time after the release.
//
// Files in the record folder: "take.f32" (the samples, little-endian float) and
// "take.json"; both describe the latest take, but "raws" in "take.json" lists
// every take's raw text in order. Times are microseconds of the performance
// counter, which all processes share. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/controller/ports.h"
#include "app/engine_worker/engine_worker.h"

namespace quelvorant::app::e2e {

std::int64_t counter_micros();

class TakeRecorder {
public:
    explicit TakeRecorder(std::filesystem::path folder);
    ~TakeRecorder();

    // Every model the worker loads records its transcriptions.
    void watch(EngineWorkerPorts& ports);
    // Wraps the paste adapter to note when the paste ran.
    std::shared_ptr<Paste> watch(std::shared_ptr<Paste> paste);

    struct Record;  // shared with the wrapped model and paste

private:
    std::shared_ptr<Record> record_;
};

}  // namespace quelvorant::app::e2e
