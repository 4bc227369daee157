// Imports a DLL that is not beside it. Registered as expected to fail, and its
// output must name the missing DLL.
extern "C" __declspec(dllimport) int quelvorant_absent_function();

int main() { return quelvorant_absent_function() == 1 ? 0 : 1; }
