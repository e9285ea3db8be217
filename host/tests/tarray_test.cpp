// TArray slots: chunk sizes, sizes set from macros and what they free.
#include <gtest/gtest.h>

#include "host/builtins_tarray.h"
#include "lang/factory.h"
#include "lang/value.h"

namespace vel {
namespace {

// Owns one new TArray and releases it at scope end; Set and Get go through the object's ops table,
// and Size reads member -10.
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
  // Index 60 needs 61 slots, more than the minimum first chunk of 50; the next index, 61, adds a
  // later chunk of 10, giving 71.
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
  // Reading an element that was never set returns Undefined, but still allocates up to it and
  // moves the size to index+1.
  Value v = t.Get(100);
  EXPECT_EQ(v.type, ValueType::Undefined);
  EXPECT_EQ(t.Size(), 101);
  EXPECT_EQ(TArrayCapacity(t.o), 101);
}

TEST(TArraySlots, ShrinkingFreesTheElementsBeyondTheSize) {
  Held t;
  for (int i = 0; i < 5; ++i) t.SetText(i, "x");
  // Setting the size to 2 frees elements 2 to 4, so growing back to 5 brings them back as
  // Undefined while element 1 keeps its string.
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
  // The member number -11 is refused with -1.
  EXPECT_EQ(t.Set(-11, MakeInteger(1)), -1);
}

TEST(TArrayServices, ElementsSizeFlagAndIdentity) {
  Held t;
  EXPECT_EQ(t.o->ops->typeIdentity(t.o), TArrayIdentity());
  // The returned slot is written in place, and asking for index 7 extends the size to 8.
  Value* slot = TArrayElement(t.o, 7);
  ASSERT_NE(slot, nullptr);
  *slot = MakeInteger(70);
  EXPECT_EQ(TArraySize(t.o), 8);
  EXPECT_EQ(t.Get(7).i, 70);
  EXPECT_EQ(TArrayElement(t.o, -1), nullptr);
  // 1 << 22 is past the last element number, the same as the property count checked below.
  EXPECT_EQ(TArrayElement(t.o, 1 << 22), nullptr);
  EXPECT_FALSE(TArraySetCvt(t.o, true));
  EXPECT_TRUE(TArraySetCvt(t.o, false));
  EXPECT_EQ(TArrayBehind(t.o), t.o);
  // Anything else is no TArray.
  VelObject other{nullptr};
  EXPECT_EQ(TArraySize(&other), -1);
  EXPECT_EQ(TArrayElement(&other, 0), nullptr);
  EXPECT_FALSE(TArraySetCvt(&other, true));
  EXPECT_EQ(TArrayBehind(nullptr), nullptr);
}

TEST(TArrayServices, ChunkMinimumsOfANewArray) {
  struct Case {
    int32_t first, later;
    int32_t capacity_after_0, capacity_after_capacity;
  };
  // A first minimum of 0 or below takes 50; the later chunk then gives 60, 3 + 2 = 5 and 50 + 7 =
  // 57.
  const Case cases[] = {{0, 0, 50, 60}, {3, 2, 3, 5}, {-1, 7, 50, 57}};
  for (const Case& c : cases) {
    VelObject* o = NewTArrayWith(nullptr, c.first, c.later);
    ASSERT_NE(TArrayElement(o, 0), nullptr);
    EXPECT_EQ(TArrayCapacity(o), c.capacity_after_0) << c.first << "," << c.later;
    // Asking for the element at the current capacity forces exactly one later chunk.
    ASSERT_NE(TArrayElement(o, TArrayCapacity(o)), nullptr);
    EXPECT_EQ(TArrayCapacity(o), c.capacity_after_capacity) << c.first << "," << c.later;
    o->ops->release(o);
  }
}

TEST(TArrayServices, DescribedAsABaseForMacroClasses) {
  // The lowercase name "tarray" is accepted; "TList" is not described.
  const auto* info = static_cast<const SelfInfoRecord*>(DescribeTArray(nullptr, "tarray"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(DescribeTArray(nullptr, "TList"), nullptr);
  EXPECT_GE(info->size, kSelfInfoMinSize);
  EXPECT_NE(info->derivable(), 0);
  EXPECT_EQ(info->create_with_outer, nullptr);
  // Every element number is a property: a derived class's fields come after them.
  EXPECT_EQ(info->property_count(), 1 << 22);
  EXPECT_EQ(info->method_count(), 0);
  int number = 0;
  // The lookup answers 1 with member -10 for "size", 0 with -4 for "CreateEnum" and -1 for an
  // unknown name.
  EXPECT_EQ(info->member_lookup("size", &number), 1);
  EXPECT_EQ(number, -10);
  EXPECT_EQ(info->member_lookup("CreateEnum", &number), 0);
  EXPECT_EQ(number, -4);
  EXPECT_EQ(info->member_lookup("push", &number), -1);
  EXPECT_STREQ(info->class_name(info, nullptr, 1, 0), "TArray");
}

}  // namespace
}  // namespace vel
