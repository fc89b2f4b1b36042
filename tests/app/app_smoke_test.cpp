/*
 * Checks that the app name constant holds exactly "Tamrik", compared as C strings.
 */
#include <gtest/gtest.h>

#include "app/app_info.h"

TEST(AppSuite, KnowsItsName) { EXPECT_STREQ(tamrik::kAppName, "Tamrik"); }
