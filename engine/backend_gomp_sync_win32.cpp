#include "engine/backend_gomp_sync.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <new>

namespace {

// A few microseconds: a barrier's other threads often arrive within it, and a
// longer spin takes the core a descheduled thread needs when the machine is busy.
constexpr int kSpins = 200;
// Then the core is offered to other threads a few times before sleeping: a wake from
// WaitOnAddress costs far more than a yield when the other threads are about to arrive.
constexpr int kYields = 64;

struct Semaphore {
    volatile LONG count;
    volatile LONG sleepers;
};

int fail(int error) {
    errno = error;
    return -1;
}

LONG64 volatile* word(std::intptr_t* mutex) { return reinterpret_cast<LONG64 volatile*>(mutex); }

Semaphore* semaphore(void** sem) { return sem != nullptr ? static_cast<Semaphore*>(*sem) : nullptr; }

bool try_take(Semaphore* s) {
    LONG count = s->count;
    while (count > 0) {
        const LONG seen = InterlockedCompareExchange(&s->count, count - 1, count);
        if (seen == count) return true;
        count = seen;
    }
    return false;
}

}  // namespace

extern "C" {

int qv_gomp_mutex_init(std::intptr_t* mutex, const void*) {
    if (mutex == nullptr) return EINVAL;
    *word(mutex) = 0;
    return 0;
}

int qv_gomp_mutex_destroy(std::intptr_t* mutex) { return mutex == nullptr ? EINVAL : 0; }

int qv_gomp_mutex_lock(std::intptr_t* mutex) {
    LONG64 volatile* state = word(mutex);
    for (int spin = 0; spin < kSpins; ++spin) {
        if (*state == 0 && InterlockedCompareExchange64(state, 1, 0) == 0) return 0;
        YieldProcessor();
    }
    for (int yield = 0; yield < kYields; ++yield) {
        if (*state == 0 && InterlockedCompareExchange64(state, 1, 0) == 0) return 0;
        SwitchToThread();
    }
    // Marked as having sleepers before sleeping, so that the unlock wakes one.
    while (InterlockedExchange64(state, 2) != 0) {
        LONG64 held = 2;
        WaitOnAddress(const_cast<LONG64*>(state), &held, sizeof held, INFINITE);
    }
    return 0;
}

int qv_gomp_mutex_unlock(std::intptr_t* mutex) {
    LONG64 volatile* state = word(mutex);
    if (InterlockedExchange64(state, 0) == 2) WakeByAddressSingle(const_cast<LONG64*>(state));
    return 0;
}

int qv_gomp_sem_init(void** sem, int pshared, unsigned int value) {
    if (sem == nullptr || value > static_cast<unsigned int>(LONG_MAX)) return fail(EINVAL);
    if (pshared != 0) return fail(EPERM);
    auto* s = new (std::nothrow) Semaphore{static_cast<LONG>(value), 0};
    if (s == nullptr) return fail(ENOMEM);
    *sem = s;
    return 0;
}

int qv_gomp_sem_destroy(void** sem) {
    Semaphore* s = semaphore(sem);
    if (s == nullptr) return fail(EINVAL);
    if (s->sleepers != 0) return fail(EBUSY);
    delete s;
    *sem = nullptr;
    return 0;
}

int qv_gomp_sem_post(void** sem) {
    Semaphore* s = semaphore(sem);
    if (s == nullptr) return fail(EINVAL);
    if (InterlockedIncrement(&s->count) <= 0) return fail(EOVERFLOW);
    // Both are interlocked: a sleeper counted after this read sees the new count.
    if (InterlockedCompareExchange(&s->sleepers, 0, 0) != 0) WakeByAddressSingle(const_cast<LONG*>(&s->count));
    return 0;
}

int qv_gomp_sem_trywait(void** sem) {
    Semaphore* s = semaphore(sem);
    if (s == nullptr) return fail(EINVAL);
    return try_take(s) ? 0 : fail(EAGAIN);
}

int qv_gomp_sem_wait(void** sem) {
    Semaphore* s = semaphore(sem);
    if (s == nullptr) return fail(EINVAL);
    for (int spin = 0; spin < kSpins; ++spin) {
        if (try_take(s)) return 0;
        YieldProcessor();
    }
    for (int yield = 0; yield < kYields; ++yield) {
        if (try_take(s)) return 0;
        SwitchToThread();
    }
    InterlockedIncrement(&s->sleepers);
    while (!try_take(s)) {
        LONG empty = 0;
        WaitOnAddress(const_cast<LONG*>(&s->count), &empty, sizeof empty, INFINITE);
    }
    InterlockedDecrement(&s->sleepers);
    return 0;
}

int qv_gomp_sem_getvalue(void** sem, int* value) {
    Semaphore* s = semaphore(sem);
    if (s == nullptr || value == nullptr) return fail(EINVAL);
    *value = static_cast<int>(s->count);
    return 0;
}

}  // extern "C"
