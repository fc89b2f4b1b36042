#include <gtest/gtest.h>

#include "common/log.h"

// Keeps the engine suite present while its folders fill in.
TEST(EngineSuite, LinksAgainstTheEngineLibrary) { EXPECT_EQ(tamrik::toString(tamrik::DiagnosticsLogLevel::warn), "warn"); }
