#pragma once
// Makes every save of a stored file fail while the file stays as it is: a folder
// at each name the save could write through.

#include <filesystem>

#include "core/file_store.h"

namespace quelvorant::testing {

inline void block_saves(const std::filesystem::path& path) {
    for (const auto& name : temporary_names(path)) std::filesystem::create_directories(name / "blocked");
}

inline void unblock_saves(const std::filesystem::path& path) {
    for (const auto& name : temporary_names(path)) std::filesystem::remove_all(name);
}

}  // namespace quelvorant::testing
