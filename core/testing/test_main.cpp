// The main of every test program: GoogleTest's, with the heap check.
#include <gtest/gtest.h>

#include "core/testing/heap_check.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return quelvorant::testing::run_all_tests_checking_heaps();
}
