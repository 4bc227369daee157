#pragma once
// Every test program's heap check. On Windows, each heap of the process is
// validated after every test and once more when the tests end, and each block
// is validated as operator delete frees it: a write past a block or into a freed
// one fails the run even when nothing crashes. Under Wine the checking heap
// that scripts/wine-run.sh turns on adds the fillers these validations read:
// after each block, and in freed blocks while they wait for reuse.
// Elsewhere the sanitizers do this work and the check does nothing.

namespace quelvorant::testing {

// Runs the registered tests with the check: RUN_ALL_TESTS's result, or 1 when
// a heap is damaged once they have ended. For programs with their own main.
int run_all_tests_checking_heaps();

}  // namespace quelvorant::testing
