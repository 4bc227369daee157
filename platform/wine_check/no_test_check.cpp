// A test program with no test in it. Registered as expected to fail: a program
// whose tests were left out of the build must not count as a pass.
