// The speech library's OpenMP threads sleep at a barrier instead of spinning (the
// Windows build's after a few microseconds, backend_gomp_sync.h): a spinning
// thread takes the core that a descheduled one needs, and on a busy machine
// transcription then takes many times as long. libgomp reads the policy once, in
// its own start-up constructor; it is linked statically, so this one runs first.
// A policy already set in the environment is kept.
#include <cstdlib>

extern "C" __attribute__((constructor(101))) void quelvorant_openmp_wait_policy() {
    setenv("OMP_WAIT_POLICY", "passive", 0);
}
