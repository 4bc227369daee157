#pragma once
// Where the engine finds the speech library of this build: linked in natively; on
// Windows in its own DLL beside the program, whose CPU code needs the processor
// check to have passed before any of it runs.

#include <expected>
#include <optional>
#include <string>

#include "engine/processor.h"
#include "engine/speech_library.h"

namespace quelvorant::engine {

// The library's interface, loading it first where it lives in a DLL. Refuses
// with the processor check's message on a processor it cannot run on.
std::expected<const qv_speech_api*, std::string> speech_library();

// The instruction sets the library's CPU code was built for, asked of the library
// without running any of its set-up; nothing when it cannot be found.
std::optional<InstructionSetFlags> speech_library_instruction_sets();

}  // namespace quelvorant::engine
