/*
 * Throws routed here by the linker leave the thrown object's address and a raw stack in a
 * thread-local slot, then go on to the real `__cxa_throw`. A handler later asks for that stack,
 * which is turned into frames only if the slot still belongs to the exception being handled.
 */
#include "app/throw_site.h"

#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

namespace quelvorant::app {
namespace {

constexpr std::size_t kMaxFrames = 62;

struct ThrowSite {
    const void* object = nullptr;
    std::size_t count = 0;
    void* addresses[kMaxFrames];
};

// One slot per thread, so no lock is needed. Each noted throw overwrites the one before, even one
// made inside a handler.
thread_local ThrowSite t_throw_site;

}  // namespace
}  // namespace quelvorant::app

extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    if (*type != typeid(std::bad_alloc)) {
        auto& site = quelvorant::app::t_throw_site;
        site.object = object;
        site.count = quelvorant::os::capture_stack_addresses(site.addresses, quelvorant::app::kMaxFrames);
    }
    __real___cxa_throw(object, type, destroy);
}
}

namespace quelvorant::app {

std::optional<std::vector<os::StackFrame>> current_exception_throw_site() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return std::nullopt;
    // GCC's exception_ptr is the address of the thrown object, the one __cxa_throw was given.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* object = nullptr;
    std::memcpy(&object, &current, sizeof object);
    const auto& site = t_throw_site;
    // Another address means the slot describes a different throw; no stack is better than a wrong
    // one.
    if (site.object != object || site.count == 0) return std::nullopt;
    return os::describe_stack(site.addresses, site.count);
}

}  // namespace quelvorant::app
