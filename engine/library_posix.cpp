// Native builds link the speech library in; they run on the build machine only.
#include "engine/library.h"

namespace quelvorant::engine {

std::expected<const qv_speech_api*, std::string> speech_library() {
    if (auto refusal = check_processor()) return std::unexpected(std::move(*refusal));
    const qv_speech_api* api = quelvorant_speech_api(QV_SPEECH_API_VERSION);
    if (api == nullptr) return std::unexpected(std::string("the speech library offers another interface version"));
    return api;
}

std::optional<InstructionSetFlags> speech_library_instruction_sets() {
    uint8_t sets[QV_SPEECH_INSTRUCTION_SET_COUNT] = {};
    quelvorant_speech_instruction_sets(sets);
    InstructionSetFlags flags{};
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = sets[i] != 0;
    return flags;
}

}  // namespace quelvorant::engine
