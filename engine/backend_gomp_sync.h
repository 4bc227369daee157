#pragma once
// The locks and semaphores the speech library's OpenMP runtime (libgomp) meets on
// in the Windows build, in place of MinGW's: libgomp's own references to
// pthread_mutex_* and sem_* are renamed to these when the build copies its
// archive (engine/CMakeLists.txt). MinGW's are kernel objects, so every contended
// lock and every semaphore post and wait of a barrier is a system call, even when
// the other thread arrives a microsecond later; a transcription passes thousands
// of barriers. These spin briefly and then sleep with WaitOnAddress.

#include <cstdint>

extern "C" {

// A pthread_mutex_t's word: 0 free, 1 held, 2 held with sleepers.
int qv_gomp_mutex_init(std::intptr_t* mutex, const void* attributes);
int qv_gomp_mutex_destroy(std::intptr_t* mutex);
int qv_gomp_mutex_lock(std::intptr_t* mutex);
int qv_gomp_mutex_unlock(std::intptr_t* mutex);

// A sem_t's word holds the semaphore; only process-private ones.
int qv_gomp_sem_init(void** sem, int pshared, unsigned int value);
int qv_gomp_sem_destroy(void** sem);
int qv_gomp_sem_post(void** sem);
int qv_gomp_sem_wait(void** sem);
int qv_gomp_sem_trywait(void** sem);
int qv_gomp_sem_getvalue(void** sem, int* value);

}
