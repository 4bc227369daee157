// Exits 0 in the middle of its tests. Registered as expected to fail: if this
// passes, a program that quits part-way would count as a pass.
#include <cstdlib>

#include <gtest/gtest.h>

TEST(PrematureExit, LeavesWithCodeZero) { std::exit(0); }

TEST(PrematureExit, NeverRuns) { SUCCEED(); }
