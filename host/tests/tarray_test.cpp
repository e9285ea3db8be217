// TArray slots: chunk sizes, sizes set from macros and what they free.
#include <gtest/gtest.h>

#include "host/builtins_tarray.h"
#include "lang/value.h"

namespace vel {
namespace {

struct Held {
  VelObject* o = NewTArray();
  ~Held() { o->ops->release(o); }
  int Set(int i, const Value& v) { return o->ops->setPropByIndex(o, i, &v); }
  int SetText(int i, const char* text) {
    Value v = MakeString(text);
    int r = Set(i, v);
    ValueFree(&v);
    return r;
  }
  Value Get(int i) {
    Value v;
    EXPECT_EQ(o->ops->getPropByIndex(o, i, &v), 0);
    return v;
  }
  int32_t Size() { return Get(-10).i; }
};

TEST(TArraySlots, FirstChunkAtLeastTheMinimumThenLaterChunks) {
  Held t;
  ASSERT_EQ(t.Set(60, MakeInteger(1)), 0);
  EXPECT_EQ(TArrayCapacity(t.o), 61);
  ASSERT_EQ(t.Set(61, MakeInteger(2)), 0);
  EXPECT_EQ(TArrayCapacity(t.o), 71);
  EXPECT_EQ(t.Size(), 62);
  Held small;
  small.Set(0, MakeInteger(1));
  EXPECT_EQ(TArrayCapacity(small.o), 50);
  EXPECT_EQ(small.Size(), 1);
}

TEST(TArraySlots, ReadingAllocatesAndExtendsTheSize) {
  Held t;
  Value v = t.Get(100);
  EXPECT_EQ(v.type, ValueType::Undefined);
  EXPECT_EQ(t.Size(), 101);
  EXPECT_EQ(TArrayCapacity(t.o), 101);
}

TEST(TArraySlots, ShrinkingFreesTheElementsBeyondTheSize) {
  Held t;
  for (int i = 0; i < 5; ++i) t.SetText(i, "x");
  ASSERT_EQ(t.Set(-10, MakeInteger(2)), 0);
  EXPECT_EQ(t.Size(), 2);
  ASSERT_EQ(t.Set(-10, MakeInteger(5)), 0);
  EXPECT_EQ(TArrayCapacity(t.o), 50);
  Value kept = t.Get(1), freed = t.Get(4);
  EXPECT_EQ(kept.type, ValueType::String);
  EXPECT_EQ(freed.type, ValueType::Undefined);
  ValueFree(&kept);
  // Wrong types are ignored.
  EXPECT_EQ(t.SetText(-10, "1"), 0);
  EXPECT_EQ(t.Size(), 5);
  EXPECT_EQ(t.Set(-11, MakeInteger(1)), -1);
}

}  // namespace
}  // namespace vel
