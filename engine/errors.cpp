/*
 * Builds the engine's two kinds of error value and turns them into text. An EngineError comes from
 * a static factory that pairs a kind with its detail or system error code, and display() puts the
 * sentence together only when asked. A LibraryError usually starts as a numeric status:
 * library_error picks the kind through library_error_kind and the name through
 * status_display_name, then writes both name and number into the message. Its display() later adds
 * a prefix chosen by kind, so message alone is the text without that prefix.
 */
#include "engine/errors.h"

#include <fmt/format.h>

#include "core/os/files.h"

namespace quelvorant::engine {

// The detail holds just the bare id, not a sentence, so detail() gives callers the id itself while
// display() supplies the wording around it.
EngineError EngineError::unknown_model(std::string id) { return {Kind::UnknownModel, std::move(id)}; }
EngineError EngineError::not_downloaded(std::string id) { return {Kind::NotDownloaded, std::move(id)}; }
EngineError EngineError::download_failed(std::string message) { return {Kind::DownloadFailed, std::move(message)}; }
// Nothing varies for this kind, so the detail stays empty and display() returns a fixed sentence.
EngineError EngineError::checksum_mismatch() { return {Kind::ChecksumMismatch, {}}; }
EngineError EngineError::download_cancelled() { return {Kind::DownloadCancelled, {}}; }
EngineError EngineError::load_failed(std::string message) { return {Kind::LoadFailed, std::move(message)}; }
EngineError EngineError::transcription_failed(std::string message) {
    return {Kind::TranscriptionFailed, std::move(message)};
}
// Stores the error code instead of its text, which lets callers compare io_error() with a known
// code; detail() stays empty here.
EngineError EngineError::io(std::error_code error) { return {Kind::Io, {}, error}; }
EngineError EngineError::not_implemented() { return {Kind::NotImplemented, {}}; }

std::string EngineError::display() const {
    switch (kind_) {
        case Kind::UnknownModel: return fmt::format("unknown model id {}", detail_);
        case Kind::NotDownloaded: return fmt::format("model {} is not downloaded", detail_);
        case Kind::DownloadFailed: return fmt::format("download failed: {}", detail_);
        case Kind::ChecksumMismatch: return "the downloaded file failed its checksum";
        case Kind::DownloadCancelled: return "download cancelled";
        case Kind::LoadFailed: return fmt::format("could not load the model: {}", detail_);
        case Kind::TranscriptionFailed: return fmt::format("transcription failed: {}", detail_);
        case Kind::Io: return fmt::format("io: {}", os::error_text(io_));
        case Kind::NotImplemented: return "not implemented yet";
    }
    // Reached only if kind_ holds a value outside the enumerators. The switch has no default, so
    // compilers that check enum switches can warn when a new Kind lacks a text.
    return {};
}

// Several statuses share one kind, so the exact code cannot be recovered from the result;
// library_error keeps it in the message for that reason. No status yields InteriorNul, which has
// to be set by building a LibraryError directly.
LibraryErrorKind library_error_kind(std::int32_t status) {
    switch (status) {
        case 1:
        case 9: return LibraryErrorKind::InvalidArgument;
        case 2: return LibraryErrorKind::NotImplemented;
        case 3: return LibraryErrorKind::FileNotFound;
        case 4:
        case 5:
        case 6: return LibraryErrorKind::LoadFailed;
        case 7: return LibraryErrorKind::OutOfMemory;
        case 8: return LibraryErrorKind::BackendError;
        case 10:
        case 11:
        case 12:
        case 15:
        case 16: return LibraryErrorKind::UnsupportedRequest;
        case 13: return LibraryErrorKind::Aborted;
        case 14: return LibraryErrorKind::RecordSizeMismatch;
        case 17: return LibraryErrorKind::InputTooLong;
        case 18: return LibraryErrorKind::OutputTruncated;
        case 19: return LibraryErrorKind::OutputRepeating;
        case 20: return LibraryErrorKind::UnsupportedRole;
        case 21: return LibraryErrorKind::InputTooShort;
        // Zero and negative values land here along with unlisted codes, so the caller must already
        // know that the call failed.
        default: return LibraryErrorKind::Other;
    }
}

std::string LibraryError::display() const {
    switch (kind) {
        case LibraryErrorKind::InvalidArgument: return fmt::format("invalid argument: {}", message);
        case LibraryErrorKind::NotImplemented: return fmt::format("not implemented by this model: {}", message);
        case LibraryErrorKind::FileNotFound: return fmt::format("model file not found: {}", message);
        case LibraryErrorKind::LoadFailed: return fmt::format("model load failed: {}", message);
        case LibraryErrorKind::OutOfMemory: return fmt::format("out of memory: {}", message);
        case LibraryErrorKind::BackendError: return fmt::format("backend error: {}", message);
        case LibraryErrorKind::UnsupportedRequest: return fmt::format("unsupported request: {}", message);
        case LibraryErrorKind::RecordSizeMismatch: return fmt::format("ABI struct-size mismatch: {}", message);
        case LibraryErrorKind::InputTooLong: return fmt::format("input too long: {}", message);
        case LibraryErrorKind::Aborted: return fmt::format("operation aborted: {}", message);
        case LibraryErrorKind::OutputTruncated:
            return fmt::format("output truncated before end-of-stream: {}", message);
        case LibraryErrorKind::OutputRepeating:
            return fmt::format("output began repeating before end-of-stream: {}", message);
        case LibraryErrorKind::UnsupportedRole: return fmt::format("unsupported role: {}", message);
        case LibraryErrorKind::InputTooShort: return fmt::format("input too short: {}", message);
        case LibraryErrorKind::InteriorNul: return fmt::format("string contains an interior NUL byte: {}", message);
        // Other adds no prefix: status 22 named "bad" in context "run" reads "run: bad (status
        // 22)".
        case LibraryErrorKind::Other: return message;
    }
    return message;
}

std::string status_display_name(std::int32_t status, std::optional<std::string_view> library_name) {
    // An empty name counts as no name, otherwise the message would have a gap where the name
    // belongs. The copy frees the result from the lifetime of the view passed in.
    if (library_name && !library_name->empty()) return std::string(*library_name);
    return fmt::format("status {}", status);
}

LibraryError library_error(std::int32_t status, std::optional<std::string_view> library_name,
                           std::string_view context) {
    const std::string name = status_display_name(status, library_name);
    LibraryError error;
    error.kind = library_error_kind(status);
    // The number is appended even when the name already contains it, so an unnamed 42 without
    // context becomes "status 42 (status 42)". partial is left unset for the caller to fill.
    error.message = context.empty() ? fmt::format("{} (status {})", name, status)
                                    : fmt::format("{}: {} (status {})", context, name, status);
    return error;
}

}  // namespace quelvorant::engine
