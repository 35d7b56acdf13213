#include <gtest/gtest.h>

#include "k_log.h"
#include "k_test_support.h"

TEST(KLog, Smoke) {
    ktest::LogCapture cap(LOG_INFO);
    k_log(LOG_INFO, "hello %d", 42);
    EXPECT_TRUE(cap.contains("hello 42"));
}
