#include "platform/local_time.h"

#include <gtest/gtest.h>

namespace {

// The same fields as the C library's own localtime, for times across the years and both
// sides of the usual daylight-saving changes.
TEST(LocalTimeTest, AgreesWithTheCLibrary) {
  const std::time_t times[] = {0,          86399,      951782400,  1000000000,
                               1711846800, 1729987200, 1765540800, 2145916799};
  for (const std::time_t time : times) {
    SCOPED_TRACE(static_cast<long long>(time));
    std::tm ours{};
    ASSERT_TRUE(local_time(time, ours));
    const std::tm* library = std::localtime(&time);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(ours.tm_year, library->tm_year);
    EXPECT_EQ(ours.tm_mon, library->tm_mon);
    EXPECT_EQ(ours.tm_mday, library->tm_mday);
    EXPECT_EQ(ours.tm_wday, library->tm_wday);
    EXPECT_EQ(ours.tm_hour, library->tm_hour);
    EXPECT_EQ(ours.tm_min, library->tm_min);
    EXPECT_EQ(ours.tm_sec, library->tm_sec);
    EXPECT_EQ(ours.tm_isdst, library->tm_isdst);
  }
}

}  // namespace
