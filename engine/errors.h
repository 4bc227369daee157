#pragma once
// The engine's error values: `EngineError` for callers, `LibraryError` for a
// failed speech-library call inside the engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/recognition.h"

namespace quelvorant::engine {

class EngineError {
public:
    enum class Kind : std::uint8_t {
        UnknownModel,
        NotDownloaded,
        DownloadFailed,
        ChecksumMismatch,
        DownloadCancelled,
        LoadFailed,
        TranscriptionFailed,
        Io,
        NotImplemented,
    };

    static EngineError unknown_model(std::string id);
    static EngineError not_downloaded(std::string id);
    static EngineError download_failed(std::string message);
    static EngineError checksum_mismatch();
    static EngineError download_cancelled();
    static EngineError load_failed(std::string message);
    static EngineError transcription_failed(std::string message);
    static EngineError io(std::error_code error);
    static EngineError not_implemented();

    Kind kind() const { return kind_; }
    // The id or message the variant carries; empty for the others.
    const std::string& detail() const { return detail_; }
    // Set for `Io` only.
    std::error_code io_error() const { return io_; }

    std::string display() const;

    bool operator==(const EngineError&) const = default;

private:
    EngineError(Kind kind, std::string detail, std::error_code io = {})
        : kind_(kind), detail_(std::move(detail)), io_(io) {}

    Kind kind_;
    std::string detail_;
    std::error_code io_;
};

enum class LibraryErrorKind : std::uint8_t {
    InvalidArgument,
    NotImplemented,
    FileNotFound,
    LoadFailed,
    OutOfMemory,
    BackendError,
    UnsupportedRequest,
    RecordSizeMismatch,
    InputTooLong,
    Aborted,
    OutputTruncated,
    OutputRepeating,
    UnsupportedRole,
    InputTooShort,
    InteriorNul,
    Other,
};

// The kind a non-zero library status code stands for.
LibraryErrorKind library_error_kind(std::int32_t status);

struct LibraryError {
    LibraryErrorKind kind = LibraryErrorKind::Other;
    std::string message;
    // What was recognised before the run stopped; only an output-repeating stop
    // makes use of it.
    std::optional<RecognitionResult> partial;

    std::string display() const;
};

// The library's own name for `status`, or "status {}" when it has none.
std::string status_display_name(std::int32_t status, std::optional<std::string_view> library_name);

// A failed call: "{context}: {name} (status {code})", or "{name} (status {code})"
// when `context` is empty.
LibraryError library_error(std::int32_t status, std::optional<std::string_view> library_name,
                           std::string_view context = {});

}  // namespace quelvorant::engine
