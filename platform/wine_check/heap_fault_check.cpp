// One heap fault per test, run one test at a time. Every test passes by itself
// and the program would exit 0: only the heap check can fail the run, and each
// row of the check's own test expects it to.
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Hides where a pointer came from, so the compiler neither drops nor warns about
// the faulty accesses below.
char* opaque(char* pointer) {
    asm volatile("" : "+r"(pointer));
    return pointer;
}

void write_at(char* pointer, std::size_t offset) { static_cast<volatile char*>(opaque(pointer))[offset] = 'x'; }

constexpr std::size_t kSize = 24;

TEST(HeapFault, None) {
    char* block = new char[kSize];
    write_at(block, kSize - 1);
    delete[] block;
}

TEST(HeapFault, BadFree) {
    char* block = static_cast<char*>(std::malloc(kSize));
    std::free(opaque(block) + 8);
    std::free(block);
}

TEST(HeapFault, DoubleFree) {
    char* block = static_cast<char*>(std::malloc(kSize));
    char* again = opaque(block);
    std::free(block);
    std::free(again);
}

// Still allocated when the test ends: the check after each test sees it.
TEST(HeapFault, OverrunOfAHeldBlock) {
    static char* held = new char[kSize];
    write_at(held, kSize);
}

// Freed within the test: only the check in operator delete sees it.
TEST(HeapFault, OverrunOfAFreedBlock) {
    char* block = new char[kSize];
    write_at(block, kSize);
    delete[] block;
}

TEST(HeapFault, WriteAfterFree) {
    char* block = new char[kSize];
    char* freed = opaque(block);
    delete[] block;
    write_at(freed, 0);
}

}  // namespace
