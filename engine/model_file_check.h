#pragma once
// The whole-file check a model file passes before the speech library's loader
// sees it. The loaders trust every header field and record: an unsupported
// weight type, fields that disagree, a missing tensor or a size the file does
// not hold make them abort the program or allocate gigabytes. Part of the
// speech library's DLL (it needs ggml's type table).

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>

namespace quelvorant::engine {

enum class ModelFileKind { Whisper, Parakeet };

// Reads `file` from its start to its end. The kind when the header's fields
// agree with each other, the types are ones the loaders support, and the
// records are exactly the tensors the declared architecture needs, each once,
// with the shape and type the header implies, ending at the end of the file;
// otherwise what it refused, as a phrase ("the header's n_audio_head (3)").
// Leaves the file position anywhere.
std::expected<ModelFileKind, std::string> check_model_file(std::FILE* file);

}  // namespace quelvorant::engine
