# Writes the test program's model table: the whisper entry names the tiny
# generated model, pinned to its exact size and digest, so that model counts as
# installed when it lies in the models folder.
#   cmake -DMODEL=path/to/tiny-whisper.bin -DOUTPUT=catalogue_e2e.cpp -P make_catalogue.cmake
file(SIZE "${MODEL}" bytes)
file(SHA256 "${MODEL}" digest)
get_filename_component(name "${MODEL}" NAME)
file(WRITE "${OUTPUT}.new" "// Generated from ${name}; the test build's model table.
#include <array>

#include \"engine/catalogue.h\"

namespace quelvorant::engine {
namespace {

constexpr std::array<std::string_view, 1> kAny = {kAnyLanguage};

const std::array<CatalogueEntry, 1> kCatalogue = {{
    {
        .id = \"whisper_large_v3_turbo\",
        .name = \"Whisper large-v3-turbo (99 languages)\",
        .languages = kAny,
        .repo = \"ggerganov/whisper.cpp\",
        .file = \"${name}\",
        .pin =
            ModelPin{
                .revision = \"0000000000000000000000000000000000000000\",
                .sha256 = \"${digest}\",
                .bytes = ${bytes},
            },
        .uses_vocabulary_prompt = true,
    },
}};

}  // namespace

std::span<const CatalogueEntry> catalogue() { return kCatalogue; }

}  // namespace quelvorant::engine
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
