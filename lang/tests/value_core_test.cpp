/*
 * Tests the core value layer: the type descriptor table and name lookup, initialising a value and
 * filling it from raw data, and how values own their payloads. Strings live in counted blocks that
 * copying, moving and freeing adjust. Objects are counted through the hooks installed with
 * SetObjectHooks. An owned handle such as BtFileInst cannot be copied, only moved, and is
 * destroyed through its type's handle hooks. Each test that installs hooks resets them to empty at
 * its end, so later tests run without them. Date and time helpers are checked for day numbering,
 * carry-over, leap years and sort keys.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "lang/tests/value_test_util.h"
#include "lang/value.h"
#include "lang/value_hooks.h"

namespace vel {
namespace {

using test::Held;

// Row i must describe the type whose code is i, so the rows are listed in code order; the
// promotion column is compared as given, without interpreting the numbers.
TEST(ValueCore, TypeTableMatchesTheCodes) {
  struct Row {
    ValueType type;
    const char* name;
    int promotion;
  } rows[] = {
      {ValueType::Undefined, "Undefined", 0},   {ValueType::Integer, "Integer", 1},
      {ValueType::Money, "Money", 2},           {ValueType::Double, "Double", 3},
      {ValueType::MoneyL, "MoneyL", 4},         {ValueType::DoubleL, "DoubleL", 5},
      {ValueType::String, "String", 90},        {ValueType::Bool, "Bool", 100},
      {ValueType::Reserved, "!!!!", 8},         {ValueType::Date, "Date", 9},
      {ValueType::Time, "Time", 10},            {ValueType::BtFileRef, "BtFileRef", 11},
      {ValueType::BtFileInst, "BtFileInst", 12}, {ValueType::StrucRef, "StrucRef", 13},
      {ValueType::StrucInst, "StrucInst", 14},  {ValueType::ArrayRef, "ArrayRef", 15},
      {ValueType::ArrayInst, "ArrayInst", 16},  {ValueType::TxtFileRef, "TxtFileRef", 17},
      {ValueType::TxtFileInst, "TxtFileInst", 18}, {ValueType::Object, "Object", 19},
      {ValueType::ProcRef, "ProcRef", 20},      {ValueType::DbfFileRef, "DbfFileRef", 21},
      {ValueType::DbfFileInst, "DbfFileInst", 22}, {ValueType::DateTime, "DateTime", 23},
      {ValueType::MemAddr, "MemAddr", 24},
  };
  // An ASSERT, not an EXPECT, because the loop below indexes rows by every code up to kTypeCount
  // and would read past the array if the counts disagreed.
  ASSERT_EQ(std::size(rows), size_t(kTypeCount));
  for (int i = 0; i < kTypeCount; ++i) {
    const TypeDesc& d = kTypeDescs[i];
    EXPECT_EQ(d.code, i);
    EXPECT_EQ(static_cast<int>(rows[i].type), i);
    EXPECT_STREQ(d.name, rows[i].name);
    EXPECT_EQ(d.promotion, rows[i].promotion) << d.name;
    EXPECT_STREQ(TypeName(rows[i].type), rows[i].name);
  }
}

// Matching ignores case but needs the whole name ("Int" fails). Any miss, including an empty or
// null name, yields Undefined, which is also the answer for the name "Undefined" itself, so the
// result alone cannot tell a miss from that name.
TEST(ValueCore, TypeByNameIgnoresCaseAndSkipsUndefined) {
  EXPECT_EQ(TypeByName("integer"), ValueType::Integer);
  EXPECT_EQ(TypeByName("MONEYL"), ValueType::MoneyL);
  EXPECT_EQ(TypeByName("DateTime"), ValueType::DateTime);
  EXPECT_EQ(TypeByName("memaddr"), ValueType::MemAddr);
  EXPECT_EQ(TypeByName("!!!!"), ValueType::Reserved);
  EXPECT_EQ(TypeByName("Undefined"), ValueType::Undefined);
  EXPECT_EQ(TypeByName("Int"), ValueType::Undefined);
  EXPECT_EQ(TypeByName(""), ValueType::Undefined);
  EXPECT_EQ(TypeByName(nullptr), ValueType::Undefined);
}

TEST(ValueCore, InitClearsThePayload) {
  Value v;
  // Filling the value with a nonzero byte pattern first shows that ValueInit clears every payload
  // field itself rather than relying on a zeroed start.
  std::memset(static_cast<void*>(&v), 0x5A, sizeof v);
  ValueInit(&v, ValueType::MoneyL);
  EXPECT_EQ(v.type, ValueType::MoneyL);
  EXPECT_EQ(v.bits, 0u);
  EXPECT_EQ(v.ext, 0u);
  EXPECT_EQ(v.aux, 0u);
  EXPECT_EQ(v.flag, 0u);
  EXPECT_EQ(ExtendedOf(v), 0.0L);
  // A String initialised this way has no block yet; its length still reads as 0, and ValueFree
  // accepts it.
  ValueInit(&v, ValueType::String);
  EXPECT_EQ(v.s, nullptr);
  EXPECT_EQ(StringLength(v), 0u);
  ValueFree(&v);
}

// ValueSet reads the pointed-to data according to the type; for MemAddr it keeps the address
// itself, as the check on v.ptr shows.
TEST(ValueCore, SetFillsThePayloadFromRawData) {
  int32_t i = -17;
  double d = 12.5;
  long double ld = 1.0L / 3;
  uint8_t b = 1;
  // Dates are braced as day, month, year, and times as hundredths, seconds, minutes, hours:
  // time{7, 3, 5, 9} has 9 hours and 7 hundredths.
  DateValue date{5, 3, 2024};
  TimeValue time{7, 3, 5, 9};
  DateTimeValue dt{date, time};
  Value v;
  ValueSet(&v, ValueType::Integer, &i);
  EXPECT_EQ(v.i, -17);
  ValueSet(&v, ValueType::Money, &d);
  EXPECT_EQ(v.d, 12.5);
  ValueSet(&v, ValueType::DoubleL, &ld);
  EXPECT_EQ(ExtendedOf(v), ld);
  ValueSet(&v, ValueType::Bool, &b);
  EXPECT_EQ(v.b, 1);
  ValueSet(&v, ValueType::Date, &date);
  EXPECT_EQ(v.date.year, 2024);
  EXPECT_EQ(v.date.day, 5);
  ValueSet(&v, ValueType::Time, &time);
  EXPECT_EQ(v.time.hours, 9);
  ValueSet(&v, ValueType::DateTime, &dt);
  EXPECT_EQ(v.dt.time.hundredths, 7);
  EXPECT_EQ(v.dt.date.month, 3);
  ValueSet(&v, ValueType::MemAddr, &i);
  EXPECT_EQ(v.ptr, &i);
  // The HandleRaw fields fill ptr, aux, handle and flag in that order: StrucRef takes the pointer
  // and aux (42), StrucInst also takes the handle (77) and flag (3).
  HandleRaw h{&i, 42, 77, 3};
  ValueSet(&v, ValueType::StrucRef, &h);
  EXPECT_EQ(v.ptr, &i);
  EXPECT_EQ(v.aux, 42u);
  ValueSet(&v, ValueType::StrucInst, &h);
  EXPECT_EQ(v.handle, 77u);
  EXPECT_EQ(v.flag, 3);
  // ArrayInst set from the same raw handle leaves bits and aux at zero, unlike the Struc types
  // above.
  ValueSet(&v, ValueType::ArrayInst, &h);
  EXPECT_EQ(v.bits, 0u);
  EXPECT_EQ(v.aux, 0u);

  // A String set from a C string gets a fresh block with one holder.
  Value s;
  ValueSet(&s, ValueType::String, "hello");
  EXPECT_EQ(StringView(s), "hello");
  EXPECT_EQ(StringRefCount(s), 1u);
  ValueFree(&s);
}

TEST(ValueCore, StringLengthsAlwaysFitAnInteger) {
  // A text longer than an Integer can count is refused before any memory
  // is taken, as a block the allocator cannot give is.
  static_assert(kMaxStringLength == static_cast<size_t>(INT32_MAX));
  // Every length from one past kMaxStringLength up to SIZE_MAX / 2 must throw NoMemoryForText
  // carrying the requested length, and the value must be left Undefined so the caller has nothing
  // to free after the catch.
  for (size_t n : {kMaxStringLength + 1, size_t{1} << 31, size_t{1} << 32, SIZE_MAX / 2}) {
    Value v;
    try {
      ValueNewString(&v, n);
      ADD_FAILURE() << n;
    } catch (const NoMemoryForText& e) {
      EXPECT_EQ(e.length, n);
    }
    EXPECT_EQ(v.type, ValueType::Undefined);
  }
}

// Copying shares the block rather than duplicating it: after a to b to c all three point at the
// same storage with a count of 3, and freeing a drops it to 2 and resets a to Undefined.
TEST(ValueCore, StringBlocksAreSharedAndReleased) {
  Value a = MakeString("abc");
  Value b, c;
  ValueCopy(&a, &b);
  ValueCopy(&b, &c);
  EXPECT_EQ(a.s, c.s);
  EXPECT_EQ(StringRefCount(a), 3u);
  ValueFree(&a);
  EXPECT_EQ(a.type, ValueType::Undefined);
  EXPECT_EQ(StringRefCount(b), 2u);
  // Copying over a value that shares the block keeps the block alive.
  ValueCopy(&b, &c);
  EXPECT_EQ(StringRefCount(b), 2u);
  // A self-copy must keep the count at 2; releasing before retaining would drop it and could free
  // the block under c.
  ValueCopy(&c, &c);
  EXPECT_EQ(StringRefCount(c), 2u);
  // Overwriting a string with a number releases its reference.
  Value n = MakeInteger(1);
  ValueCopy(&n, &c);
  EXPECT_EQ(StringRefCount(b), 1u);
  EXPECT_EQ(StringView(b), "abc");
  ValueFree(&b);
  ValueFree(&c);
}

TEST(ValueCore, ManyHoldersOfOneBlock) {
  // More holders than a 16-bit count could represent.
  const size_t n = 70000;
  std::vector<Value> values(n);
  Value text = MakeString("shared");
  for (auto& v : values) ValueCopy(&text, &v);
  EXPECT_EQ(StringRefCount(text), n + 1);
  for (auto& v : values) ValueFree(&v);
  EXPECT_EQ(StringRefCount(text), 1u);
  EXPECT_EQ(StringView(text), "shared");
  ValueFree(&text);
}

// ValueMove replaces b's old text and leaves a Undefined; the moved block still has a count of 1,
// so the move added no reference. ValueMoveRaw also leaves the source Undefined with its bits
// zeroed.
TEST(ValueCore, MoveTransfersOwnership) {
  Value a = MakeString("moved");
  Value b = MakeString("old");
  ValueMove(&a, &b);
  EXPECT_EQ(a.type, ValueType::Undefined);
  EXPECT_EQ(StringView(b), "moved");
  EXPECT_EQ(StringRefCount(b), 1u);
  Value c;
  ValueMoveRaw(&b, &c);
  EXPECT_EQ(b.type, ValueType::Undefined);
  EXPECT_EQ(b.bits, 0u);
  EXPECT_EQ(StringView(c), "moved");
  // A move onto itself must keep the value and its block.
  ValueMove(&c, &c);
  EXPECT_EQ(StringView(c), "moved");
  ValueFree(&c);
}

// Passed to the hooks as a VelObject pointer: refs starts at 1 as the creator's reference, and
// destroyed counts how often the count reached zero.
struct Counted {
  int refs = 1;
  int destroyed = 0;
};

TEST(ValueCore, ObjectsAreCountedThroughTheHooks) {
  // The hooks are given in the order retain, release, then a third member left null; each lambda
  // returns the count after its change.
  SetObjectHooks(ObjectHooks{
      [](VelObject* o) { return ++reinterpret_cast<Counted*>(o)->refs; },
      [](VelObject* o) {
        auto* c = reinterpret_cast<Counted*>(o);
        if (--c->refs == 0) ++c->destroyed;
        return c->refs;
      },
      nullptr});
  Counted obj;
  Value a;
  ValueSet(&a, ValueType::Object, &obj);  // takes over the creator's reference
  EXPECT_EQ(obj.refs, 1);
  Value b;
  ValueCopy(&a, &b);
  EXPECT_EQ(obj.refs, 2);
  // Two values holding the same object are not unequal.
  EXPECT_EQ(ValueNotEqual(&a, &b), 0);
  ValueFree(&b);
  EXPECT_EQ(obj.refs, 1);

  // While extension code is being unloaded, freeing does not release.
  ValueCopy(&a, &b);
  SetObjectRelease(false);
  ValueFree(&b);
  EXPECT_EQ(obj.refs, 2);
  SetObjectRelease(true);
  // The reference kept while release was switched off is dropped by hand, so the count again
  // matches the one holder left before the final free.
  --obj.refs;

  ValueFree(&a);
  EXPECT_EQ(obj.refs, 0);
  EXPECT_EQ(obj.destroyed, 1);

  // A null object is skipped.
  Value null;
  ValueInit(&null, ValueType::Object);
  ValueCopy(&null, &b);
  ValueFree(&b);
  ValueFree(&null);
  // Emptying the hooks keeps later tests from calling these lambdas with objects that no longer
  // exist.
  SetObjectHooks(ObjectHooks{});
}

// The last release of an object may run code (a destructor) that reads or
// writes the very place being overwritten or freed: by then the place holds
// its new value, and a write there is not released twice.
Value* g_place = nullptr;
ValueType g_seen = ValueType::Undefined;

TEST(ValueCore, ReleaseSeesThePlaceAlreadyReplaced) {
  // The release hook frees g_place itself when the count reaches zero, as a destructor touching
  // that place would. For each way of replacing the place, the hook must see the new type
  // (Integer, String, or Undefined after a free), the object must be destroyed exactly once, and
  // the place must end Undefined after the hook's own free.
  SetObjectHooks(ObjectHooks{nullptr,
                             [](VelObject* o) {
                               auto* c = reinterpret_cast<Counted*>(o);
                               if (--c->refs == 0) {
                                 ++c->destroyed;
                                 g_seen = g_place->type;
                                 ValueFree(g_place);  // the code the release runs clears the place
                               }
                               return c->refs;
                             },
                             nullptr});
  struct Case {
    const char* name;
    void (*replace)(Value* place);
    ValueType seen;
  };
  // For the string copy, t is freed after copying so the place is the block's only holder when the
  // hook frees it.
  const Case cases[] = {
      {"copy of a number", [](Value* p) { Value n = MakeInteger(5); ValueCopy(&n, p); }, ValueType::Integer},
      {"copy of a string",
       [](Value* p) {
         Value t = MakeString("new");
         ValueCopy(&t, p);
         ValueFree(&t);
       },
       ValueType::String},
      {"move", [](Value* p) { Value t = MakeString("new"); ValueMove(&t, p); }, ValueType::String},
      {"free", [](Value* p) { ValueFree(p); }, ValueType::Undefined},
  };
  for (const Case& c : cases) {
    Counted obj;
    Value place;
    ValueSet(&place, ValueType::Object, &obj);
    g_place = &place;
    // g_seen starts at Object, so a release that never runs shows up as a mismatch with the
    // expected type.
    g_seen = ValueType::Object;
    c.replace(&place);
    EXPECT_EQ(obj.destroyed, 1) << c.name;
    EXPECT_EQ(obj.refs, 0) << c.name;
    EXPECT_EQ(g_seen, c.seen) << c.name;
    EXPECT_EQ(place.type, ValueType::Undefined) << c.name;
  }
  SetObjectHooks(ObjectHooks{});
}

TEST(ValueCore, OwnedHandlesHaveOneOwner) {
  // Static so that the lambda below can update it without capturing anything.
  static int destroyed = 0;
  HandleHooks hooks;
  // Adding aux makes the count depend on what was destroyed: raw's aux is 1, so one destruction
  // brings destroyed to 1.
  hooks.destroy = [](Value* v) { destroyed += static_cast<int>(v->aux); };
  SetHandleHooks(ValueType::BtFileInst, hooks);
  int object = 0;
  HandleRaw raw{&object, 1, 0, 0};
  Value owner;
  ValueSet(&owner, ValueType::BtFileInst, &raw);
  Value copy = MakeInteger(5);
  // Copying an owned handle is refused: the target's Integer is replaced by Undefined and nothing
  // is destroyed, so only the holder that received the handle by move destroys it when freed.
  ValueCopy(&owner, &copy);
  EXPECT_EQ(copy.type, ValueType::Undefined);
  ValueFree(&copy);
  EXPECT_EQ(destroyed, 0);
  Value moved;
  ValueMove(&owner, &moved);
  EXPECT_EQ(destroyed, 0);
  ValueFree(&moved);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(moved.type, ValueType::Undefined);
  // …Ref values never destroy anything.
  Value ref;
  ValueSet(&ref, ValueType::BtFileRef, &raw);
  ValueFree(&ref);
  EXPECT_EQ(destroyed, 1);
  // Empty hooks for BtFileInst, so later tests destroy nothing through this lambda.
  SetHandleHooks(ValueType::BtFileInst, HandleHooks{});
}

// ValueNotEqual goes by type: different types are unequal; doubles compare by bits, so 0.0 and
// -0.0 differ; file refs compare their pointers, while StrucRef and ArrayRef values never differ
// whatever they point at; two strings without blocks are equal, but an empty string with a block
// differs from one without.
TEST(ValueCore, NotEqualFollowsEachType) {
  int x = 0, y = 0;
  HandleRaw hx{&x, 0, 0, 0}, hy{&y, 0, 0, 0};
  auto handle = [](ValueType t, HandleRaw* h) {
    Value v;
    ValueSet(&v, t, h);
    return v;
  };
  Value none;
  ValueInit(&none, ValueType::String);
  struct Case {
    const char* what;
    Value a, b;
    int ne;
  } cases[] = {
      {"types differ", MakeInteger(1), MakeMoney(1), 1},
      {"integers", MakeInteger(1), MakeInteger(1), 0},
      {"integers differ", MakeInteger(1), MakeInteger(2), 1},
      {"money", MakeMoney(5), MakeMoney(5), 0},
      {"double bits", MakeDouble(0.0), MakeDouble(-0.0), 1},
      {"moneyL", MakeMoneyL(5), MakeMoneyL(6), 1},
      {"bool", MakeBool(true), MakeBool(true), 0},
      {"dates", MakeDate(1, 2, 2000), MakeDate(1, 2, 2001), 1},
      {"times", MakeTime(1, 2, 3, 4), MakeTime(1, 2, 3, 4), 0},
      {"undefined", Value{}, Value{}, 0},
      {"file refs", handle(ValueType::BtFileRef, &hx), handle(ValueType::BtFileRef, &hy), 1},
      {"struc refs never differ", handle(ValueType::StrucRef, &hx), handle(ValueType::StrucRef, &hy), 0},
      {"array refs never differ", handle(ValueType::ArrayRef, &hx), handle(ValueType::ArrayRef, &hy), 0},
      {"texts without blocks", none, none, 0},
  };
  for (auto& c : cases) EXPECT_EQ(ValueNotEqual(&c.a, &c.b), c.ne) << c.what;

  Held abc(MakeString("abc")), abc2(MakeString("abc")), abd(MakeString("abd")), empty(MakeString(""));
  EXPECT_EQ(ValueNotEqual(abc.get(), abc2.get()), 0);
  EXPECT_NE(ValueNotEqual(abc.get(), abd.get()), 0);
  EXPECT_NE(ValueNotEqual(empty.get(), &none), 0);
}

// Day 1 is 1 January of year 1 under Gregorian leap rules. For example, 1 March of year 4 is 3 *
// 365 days for years 1 to 3, plus 31 for January, 29 for leap February, plus 1. The date {0, 0, 0}
// maps to day 0 and back.
TEST(ValueCore, DayNumbers) {
  struct Case {
    DateValue date;
    int32_t day;
  } cases[] = {
      {{1, 1, 1}, 1},          {{31, 12, 1}, 365},       {{1, 1, 2}, 366},
      {{1, 3, 4}, 31 + 29 + 1 + 3 * 365}, {{1, 1, 1970}, 719163}, {{29, 2, 2000}, 730179},
      {{1, 3, 1900}, 693655},  {{0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateToDayNumber(c.date), c.day) << int(c.date.day) << "." << int(c.date.month) << "." << c.date.year;
    DateValue back = DateFromDayNumber(c.day);
    // Comparing DateKey values checks day, month and year of the round trip in one integer.
    EXPECT_EQ(DateKey(back), DateKey(c.date));
  }
  // Days beyond the month's end carry over (32 December is 1 January).
  EXPECT_EQ(DateToDayNumber({32, 12, 1999}), DateToDayNumber({1, 1, 2000}));
  EXPECT_EQ(DateToDayNumber({33, 12, 1999}), DateToDayNumber({2, 1, 2000}));
  // A negative day number gives the date whose key is 0.
  EXPECT_EQ(DateKey(DateFromDayNumber(-5)), 0);
  // Leap rules: 1900 is not a leap year, 2000 is.
  EXPECT_EQ(DateToDayNumber({1, 3, 1900}) - DateToDayNumber({28, 2, 1900}), 1);
  EXPECT_EQ(DateToDayNumber({1, 3, 2000}) - DateToDayNumber({28, 2, 2000}), 2);
}

// DateKey orders by year, then month, then day; TimeKey orders by hours first, so 99 hundredths or
// 59 minutes never outweigh one more unit of the larger field.
TEST(ValueCore, DatesAndTimesSortAsIntegers) {
  EXPECT_LT(DateKey({31, 12, 1999}), DateKey({1, 1, 2000}));
  EXPECT_LT(DateKey({1, 2, 2000}), DateKey({2, 2, 2000}));
  EXPECT_LT(DateKey({31, 1, 2000}), DateKey({1, 2, 2000}));
  EXPECT_LT(TimeKey({99, 59, 59, 22}), TimeKey({0, 0, 0, 23}));
  EXPECT_LT(TimeKey({99, 58, 0, 0}), TimeKey({0, 59, 0, 0}));
  EXPECT_EQ(TimeToHundredths({7, 3, 5, 9}), 9 * 360000 + 5 * 6000 + 3 * 100 + 7);
  // A negative count wraps into the day: -1 becomes 23 hours and 99 hundredths, one hundredth
  // before midnight.
  TimeValue t = TimeFromHundredths(-1);
  EXPECT_EQ(t.hours, 23);
  EXPECT_EQ(t.hundredths, 99);
}

TEST(ValueCore, ExtendedRealsKeepTheirPrecision) {
  long double x = 1.0L + 1e-18L;  // not representable as a double
  Value v = MakeDoubleL(x);
  EXPECT_EQ(ExtendedOf(v), x);
  // Checks that x really differs from its double rounding, so the equality above shows that the
  // extended precision was kept.
  EXPECT_NE(static_cast<long double>(static_cast<double>(x)), x);
}

}  // namespace
}  // namespace vel
