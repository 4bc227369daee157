#pragma once
// Only the published bytes of a catalogue model reach the speech library. A
// download that matched its pin leaves a record beside the model (size,
// modification time, change time, digest); a load trusts the file while it
// still has those three, and hashes it again otherwise.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/catalogue.h"
#include "engine/errors.h"

namespace quelvorant::engine {

// "{model file}.verified".
std::filesystem::path model_record_path(const std::filesystem::path& model);

// SHA-256 of the whole file, as 64 lower-case hex digits.
std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);

// Records `sha256` as the digest of `model` as it is now. A record that cannot be
// written is logged; the next load then hashes the file once more.
void record_model_digest(const std::filesystem::path& model, std::string_view sha256);

// Succeeds when `model` is the entry's published file: its record matches its
// size and times and names the pin, or a fresh hash equals the pin (the hash is
// recorded either way, so a changed file is hashed once). `LoadFailed` for other
// bytes, `Io` when the file cannot be read.
std::expected<void, EngineError> check_published_bytes(const std::filesystem::path& model,
                                                       const CatalogueEntry& entry);

}  // namespace quelvorant::engine
