#include "engine/engine.h"

#include <gtest/gtest.h>

namespace quelvorant::engine {
namespace {

TEST(EngineTest, Placeholder) { EXPECT_EQ(kWarmUpSamples, 24000U); }

}  // namespace
}  // namespace quelvorant::engine
