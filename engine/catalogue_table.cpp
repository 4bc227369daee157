// The built-in models. Kept apart from the queries about them so that a test
// build of the program can link a table of its own in their place.
#include <array>

#include "engine/catalogue.h"

namespace quelvorant::engine {
namespace {

constexpr std::array<std::string_view, 1> kEnglish = {"en"};
constexpr std::array<std::string_view, 25> kEuropean = {
    "bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu", "it",
    "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "es", "sv", "ru", "uk",
};
constexpr std::array<std::string_view, 1> kAny = {kAnyLanguage};

// The English Parakeet model is of a kind the speech library cannot load, and no
// loadable file of it exists: it keeps its row, so a stored setting naming it still
// reads, but has no pin and is never installed. Its file name is its own, so that
// deleting it or a ".part" of it never touches the v3 model's file.
const std::array<CatalogueEntry, 3> kCatalogue = {{
    {
        .id = "parakeet_unified_en",
        .name = "Parakeet Unified English",
        .languages = kEnglish,
        .repo = "razad-ivuvivez/parakeet-unified-en-0.6b-gguf",
        .file = "parakeet-unified-en-0.6b-Q8_0.gguf",
        .pin = std::nullopt,
        .uses_vocabulary_prompt = false,
    },
    {
        .id = "parakeet_v3",
        .name = "Parakeet v3 (25 European languages)",
        .languages = kEuropean,
        .repo = "ggml-org/parakeet-GGUF",
        .file = "ggml-parakeet-tdt-0.6b-v3-q8_0.bin",
        .pin =
            ModelPin{
                .revision = "35156454d1a39de06863303dd209fd2bed6ee079",
                .sha256 = "4d64e9e96c2792186d072fde0034df0ad670cf680a2f53069052ead827fd600e",
                .bytes = 668757119,
            },
        .uses_vocabulary_prompt = false,
    },
    {
        .id = "whisper_large_v3_turbo",
        .name = "Whisper large-v3-turbo (99 languages)",
        .languages = kAny,
        .repo = "ggerganov/whisper.cpp",
        .file = "ggml-large-v3-turbo-q8_0.bin",
        .pin =
            ModelPin{
                .revision = "0b364b566045a405be7225ee1e415a073e04da77",
                .sha256 = "317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1",
                .bytes = 874188075,
            },
        .uses_vocabulary_prompt = true,
    },
}};

}  // namespace

std::span<const CatalogueEntry> catalogue() { return kCatalogue; }

}  // namespace quelvorant::engine
