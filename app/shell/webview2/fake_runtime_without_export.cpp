// For tests only: a runtime client library that lacks the environment export.

#include <windows.h>

extern "C" __declspec(dllexport) int fake_runtime_something_else() { return 0; }
