#pragma once
// A fresh folder per test, removed afterwards.

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quelvorant::testing {

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        // Other test programs (other build trees among them) run the same
        // tests at the same time: each process gets names of its own.
        static const unsigned process = std::random_device{}();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "quelvorant-test-";
        if (info) name += std::string(info->test_suite_name()) + "-" + info->name() + "-";
        name += std::to_string(process) + "-" + std::to_string(counter++);
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

}  // namespace quelvorant::testing
