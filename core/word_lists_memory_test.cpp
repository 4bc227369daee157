// Memory taken while reading a list whose unknown fields nest deeply. This
// program counts every allocation, so it runs on its own.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"
#include "core/word_lists.h"
#include "core/os/files.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Each block carries its size in front, so a delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_new(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = live_bytes.fetch_add(size) + size;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void counted_delete(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - kHeader;
    live_bytes.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace quelvorant {
namespace {

// Objects (some inside arrays) 90 levels deep, each with its keys out of
// order and a line of text, under one unknown key.
std::string deeply_nested_list(int levels) {
    const std::string line(2000, 'x');
    std::string inner = "\"" + line + "\"";
    for (int level = 0; level < levels; ++level) {
        // Every third level holds the next one inside an array.
        const std::string next = level % 3 == 0 ? "[" + inner + "]" : inner;
        inner = "{\"z\":\"" + line + "\",\"m\":" + next + ",\"a\":" + std::to_string(level) + "}";
    }
    return "[{\"term\":\"deep\",\"unknown\":" + inner + "}]";
}

TEST(ListMemory, DeeplyNestedUnknownFieldsAreNotCopiedPerLevel) {
    testing::TempDir dir;
    const auto path = dir / "dictionary.json";
    const std::string text = deeply_nested_list(90);
    ASSERT_TRUE(os::write_file_flushed(path, text));

    const std::size_t before = live_bytes.load();
    peak_bytes.store(before);
    auto entries = read_dictionary_file(path);
    const std::size_t taken = peak_bytes.load() - before;
    ASSERT_TRUE(entries) << format_store_error(entries.error());
    ASSERT_EQ(entries->size(), 1u);

    // The text, its parsed tree and the kept copy each cost a few times the
    // file; a copy of the subtree at every level would cost about a hundred.
    EXPECT_LT(taken, 12 * text.size()) << "peak " << taken << " bytes for a file of " << text.size();

    // The kept value is whole and in the writer's order.
    const json::Value& unknown = entries->front().extra.at("unknown");
    ASSERT_TRUE(unknown.is_object());
    EXPECT_EQ(unknown.as_object().front().key, "a");
    EXPECT_EQ(unknown.as_object().back().key, "z");
}

}  // namespace
}  // namespace quelvorant
