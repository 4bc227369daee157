#include "core/testing/heap_check.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::testing {

// Set by the operator delete check (delete_check_win32.cpp): the first block it
// found damaged.
std::atomic<const void*> g_damaged_block{nullptr};

namespace {

std::string pointer_text(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// The CRT's malloc has a heap of its own (msvcrt's), libraries and Wine's own
// modules have theirs: every heap of the process is checked.
std::vector<HANDLE> process_heaps() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 8);
    for (;;) {
        const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
        if (count <= heaps.size()) {
            heaps.resize(count);
            return heaps;
        }
        heaps.resize(count + 8);
    }
}

std::optional<std::string> find_damage() {
    if (const void* block = g_damaged_block.load())
        return "operator delete was given a damaged block at " + pointer_text(block) +
               ": a write past its end, or a pointer that no allocation returned";
    for (HANDLE heap : process_heaps())
        if (!HeapValidate(heap, 0, nullptr))
            return "the heap at " + pointer_text(heap) + " is damaged: a write past a block or into a freed block";
    return std::nullopt;
}

// The first damage is reported once: every later test would only repeat it.
std::atomic<bool> g_reported{false};

class HeapCheck final : public ::testing::EmptyTestEventListener {
    // Listeners hear a test's end before the result printer does, so the
    // failure lands on the test that was running when the damage was found.
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (g_reported) return;
        if (auto damage = find_damage()) {
            g_reported = true;
            ADD_FAILURE() << "heap check, at the end of this test: " << *damage;
        }
    }
};

}  // namespace

int run_all_tests_checking_heaps() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new HeapCheck);
    const int result = RUN_ALL_TESTS();
    if (!g_reported) {
        if (auto damage = find_damage()) {
            std::fprintf(stderr, "heap check, after the last test: %s\n", damage->c_str());
            std::fflush(stderr);
            return 1;
        }
    }
    return result;
}

}  // namespace quelvorant::testing
