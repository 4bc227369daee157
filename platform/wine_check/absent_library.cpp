// A DLL built away from the program that needs it, so that program cannot start.
extern "C" __declspec(dllexport) int quelvorant_absent_function() { return 1; }
