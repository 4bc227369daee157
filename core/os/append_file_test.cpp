#include "core/os/append_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quelvorant::os {
namespace {

namespace fs = std::filesystem;

// Two writers with handles of their own stand for two processes sharing the log
// (a second launch writes its line while the running copy writes its own).
TEST(AppendFile, WritersSharingAFileLoseNoLineAndSplitNone) {
    const fs::path path = fs::temp_directory_path() / "quelvorant-append-file-test.log";
    fs::remove(path);
    constexpr int kLines = 1500;
    const std::string padding(60, '.');
    std::vector<std::thread> writers;
    for (const char who : {'A', 'B'}) {
        writers.emplace_back([&, who] {
            auto file = AppendFile::open(path);
            ASSERT_TRUE(file.has_value()) << file.error().message();
            for (int i = 0; i < kLines; ++i)
                ASSERT_TRUE(file->write(std::string(1, who) + " " + std::to_string(i) + " " + padding + "\n"));
        });
    }
    for (auto& writer : writers) writer.join();

    std::map<char, int> next;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        ASSERT_GE(line.size(), 3u) << line;
        const char who = line[0];
        ASSERT_EQ(line, std::string(1, who) + " " + std::to_string(next[who]) + " " + padding);
        ++next[who];
    }
    EXPECT_EQ(next['A'], kLines);
    EXPECT_EQ(next['B'], kLines);
    in.close();
    fs::remove(path);
}

}  // namespace
}  // namespace quelvorant::os
