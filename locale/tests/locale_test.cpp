#include <gtest/gtest.h>

#include "locale/locale.h"

namespace vel {
namespace {

TEST(Locale, Placeholder) { EXPECT_STREQ(MonthName(13), "***"); }

}  // namespace
}  // namespace vel
