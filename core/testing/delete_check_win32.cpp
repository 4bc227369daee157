// Each block operator delete frees is validated first: the checking heap's tail
// filler shows a write past the block's end, which a free alone never reads, so
// an overrun of a short-lived buffer is seen before the block is gone.
// A file of its own, so that the linker takes it only when the program does not
// replace operator delete itself.
#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace quelvorant::testing {
extern std::atomic<const void*> g_damaged_block;
}

namespace {

void validate_and_free(void* pointer) noexcept {
    if (pointer == nullptr) return;
    // operator new allocates with malloc, from the CRT's heap.
    if (!HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, pointer)) {
        const void* none = nullptr;
        quelvorant::testing::g_damaged_block.compare_exchange_strong(none, pointer);
    }
    std::free(pointer);
}

}  // namespace

void operator delete(void* pointer) noexcept { validate_and_free(pointer); }
void operator delete[](void* pointer) noexcept { validate_and_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { validate_and_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { validate_and_free(pointer); }
