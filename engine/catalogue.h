#pragma once
// The built-in speech models and the file queries about them. Every model is
// one file directly in the models folder; a download in progress lies beside it
// under the same name plus ".part".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "engine/errors.h"

namespace quelvorant::engine {

// The verified identity of a model file: without one, nothing may be
// downloaded under the model's name and the model never counts as installed.
struct ModelPin {
    std::string_view revision;  // 40 lower-case hex digits
    std::string_view sha256;    // 64 lower-case hex digits
    std::uint64_t bytes = 0;    // exact size of the complete file
};

struct CatalogueEntry {
    std::string_view id;
    std::string_view name;
    // Lower-case two-letter codes; the single entry "*" means any language.
    std::span<const std::string_view> languages;
    std::string_view repo;  // owner/name on the model host
    std::string_view file;  // in that repository and in the models folder
    std::optional<ModelPin> pin;
    bool uses_vocabulary_prompt = false;

    // The complete file's size, 0 while it is not known.
    std::uint64_t bytes() const { return pin ? pin->bytes : 0; }
};

inline constexpr std::string_view kAnyLanguage = "*";
inline constexpr std::string_view kPartSuffix = ".part";

// The three built-in models, in the order of the model list.
std::span<const CatalogueEntry> catalogue();

// Exact, case-sensitive id match; nullptr for an unknown id.
const CatalogueEntry* find_model(std::string_view id, std::span<const CatalogueEntry> entries = catalogue());

std::filesystem::path model_path(const std::filesystem::path& models_dir, const CatalogueEntry& entry);
std::filesystem::path partial_path(const std::filesystem::path& models_dir, const CatalogueEntry& entry);

// The model file exists with exactly the pinned size (its content was verified
// before it got its name).
bool is_installed(const std::filesystem::path& models_dir, const CatalogueEntry& entry);

// Bytes of an interrupted download, at most the pinned size.
std::uint64_t partial_size(const std::filesystem::path& models_dir, const CatalogueEntry& entry);

// Removes the model file and its ".part" file; what is not there is no error.
std::expected<void, EngineError> delete_model_files(const std::filesystem::path& models_dir,
                                                     const CatalogueEntry& entry);

bool model_lists_language(const CatalogueEntry& entry, std::string_view code);

// The pin a download must verify against; `DownloadFailed` when there is none.
std::expected<ModelPin, EngineError> require_pin(const CatalogueEntry& entry);

}  // namespace quelvorant::engine
