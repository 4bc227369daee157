// Native test programs run under AddressSanitizer, which sees these faults itself.
#include <gtest/gtest.h>

#include "core/testing/heap_check.h"

namespace quelvorant::testing {

int run_all_tests_checking_heaps() { return RUN_ALL_TESTS(); }

}  // namespace quelvorant::testing
