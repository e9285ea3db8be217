#include <gtest/gtest.h>

#include "lang/value.h"

namespace vel {
namespace {

TEST(ValueCore, StringBlocksAreShared) {
  Value a = MakeString("abc");
  Value b;
  ValueCopy(&a, &b);
  EXPECT_EQ(StringRefCount(a), 2u);
  ValueFree(&a);
  EXPECT_EQ(StringView(b), "abc");
  ValueFree(&b);
  EXPECT_EQ(b.type, ValueType::Undefined);
}

}  // namespace
}  // namespace vel
