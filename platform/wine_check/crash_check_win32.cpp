// Dies from an access violation. Registered as expected to fail, so a run in which
// crashes exit 0 (Wine's automatic debugger swallowing the code) fails instead.
#include <cstdio>

int main() {
  std::puts("wine_crash_check: writing through a null pointer");
  std::fflush(stdout);
  // Both volatile, or the compiler drops the store.
  volatile int* volatile target = nullptr;
  *target = 1;
  std::puts("wine_crash_check: still running");
  return 0;
}
