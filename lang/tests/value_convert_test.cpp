/*
 * Checks value conversion: that CanConvert and ConvertValue agree with one table of allowed target
 * and source pairs for every pair of types, the result of each individual rule, and that a
 * conversion releases whatever its source held. The matrix test builds sample values per type and
 * also checks that a refused conversion leaves the value unchanged byte for byte. The rule cases
 * build each input fresh through a factory and check the raw union field of the result. The last
 * test counts string references and object release calls through installed hooks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include "lang/tests/value_test_util.h"
#include "lang/value.h"
#include "lang/value_hooks.h"

namespace vel {
namespace {

using test::Held;
using T = ValueType;

// A value of each type for the conversion matrix.
Value Sample(T type) {
  // Types without a case here, among them Object and Undefined, come from ValueInit alone and hold
  // no content.
  Value v;
  switch (type) {
    case T::Integer: return MakeInteger(7);
    case T::Money: return MakeMoney(250);
    case T::Double: return MakeDouble(2.5);
    case T::MoneyL: return MakeMoneyL(250);
    case T::DoubleL: return MakeDoubleL(2.5L);
    case T::String: return MakeString("12.5");
    case T::Bool: return MakeBool(true);
    case T::Date: return MakeDate(1, 1, 2000);
    case T::Time: return MakeTime(1, 0, 0, 0);
    case T::DateTime: return MakeDateTime({1, 1, 2000}, {0, 0, 0, 1});
    default: ValueInit(&v, type); return v;
  }
}

TEST(ValueConvert, ExactlyTheTableEntriesExist) {
  // (target, source) pairs of the conversion table; Bool ← Money is listed twice
  // there, which makes 43 entries for these 42 pairs.
  std::set<std::pair<T, T>> expected = {
      {T::Double, T::Integer}, {T::DoubleL, T::Integer}, {T::Money, T::Integer}, {T::MoneyL, T::Integer},
      {T::Bool, T::Integer},   {T::Double, T::Money},    {T::Double, T::MoneyL}, {T::DoubleL, T::MoneyL},
      {T::DoubleL, T::Money},  {T::MoneyL, T::Money},    {T::Bool, T::Money},    {T::Bool, T::Double},
      {T::Bool, T::MoneyL},    {T::Bool, T::DoubleL},    {T::Integer, T::Double}, {T::Integer, T::DoubleL},
      {T::Money, T::Double},   {T::Money, T::DoubleL},   {T::MoneyL, T::Double}, {T::MoneyL, T::DoubleL},
      {T::DoubleL, T::Double}, {T::Double, T::DoubleL},  {T::Double, T::String}, {T::DoubleL, T::String},
      {T::Integer, T::String}, {T::Money, T::String},    {T::MoneyL, T::String}, {T::Bool, T::String},
      {T::Integer, T::Time},   {T::Integer, T::Date},    {T::Bool, T::Object},   {T::Bool, T::Undefined},
      {T::String, T::Integer}, {T::String, T::Money},    {T::String, T::Double}, {T::String, T::MoneyL},
      {T::String, T::DoubleL}, {T::String, T::Object},   {T::String, T::Undefined}, {T::String, T::Date},
      {T::String, T::Time},    {T::String, T::DateTime},
  };
  // The set removes the duplicated Bool ← Money entry, so any other duplicate or missing pair
  // fails this size check.
  ASSERT_EQ(expected.size(), 42u);
  for (int t = 0; t < kTypeCount; ++t) {
    for (int s = 0; s < kTypeCount; ++s) {
      T target = static_cast<T>(t), source = static_cast<T>(s);
      // Converting a type to itself is always allowed, in addition to the listed pairs.
      bool listed = t == s || expected.count({target, source});
      EXPECT_EQ(CanConvert(source, target), listed) << TypeName(target) << " <- " << TypeName(source);
      // Only the owning types need care; the rest are exercised on samples.
      if (IsOwningType(source) && source != T::String) continue;
      Held v(Sample(source));
      // A raw copy of the bytes, so a refused conversion can be shown to leave the value exactly
      // as it was.
      Value before = v.v;
      bool ok = ConvertValue(v.get(), target);
      EXPECT_EQ(ok, listed) << TypeName(target) << " <- " << TypeName(source);
      if (ok) {
        EXPECT_EQ(v->type, target);
      } else {
        EXPECT_EQ(std::memcmp(&before, v.get(), sizeof(Value)), 0) << "refused conversion changed the value";
      }
    }
  }
}

// make builds a new value on each call, so no case shares a string or object with another.
struct Case {
  const char* what;
  std::function<Value()> make;
  T target;
  std::function<void(const Value&)> check;
};

TEST(ValueConvert, Rules) {
  // Each helper takes an expected value and returns a check on the union field of that type; both
  // L types are read through ExtendedOf.
  auto isInt = [](int32_t x) { return [x](const Value& v) { EXPECT_EQ(v.i, x); }; };
  auto isReal = [](double x) { return [x](const Value& v) { EXPECT_EQ(v.d, x); }; };
  auto isExt = [](long double x) { return [x](const Value& v) { EXPECT_EQ(ExtendedOf(v), x); }; };
  auto isBool = [](bool x) { return [x](const Value& v) { EXPECT_EQ(v.b, x ? 1 : 0); }; };
  auto isText = [](std::string x) { return [x](const Value& v) { EXPECT_EQ(StringView(v), x); }; };
  auto str = [](const char* s) { return [s] { return MakeString(s); }; };
  // Money holds hundredths: an integer or a double is taken as a count of hundredths, text
  // "12.345" gives 1234 with the third decimal dropped, and -7 gives -700. Doubles round 2.5 up to
  // 3 but -2.5 only to -2, and truncate towards zero to integers, with overflow and NaN giving
  // INT32_MIN. Time converts as hours times 360000 plus minutes times 6000 plus seconds times 100
  // plus hundredths: 1:02:03.04 gives 372304.
  Case cases[] = {
      {"integer to money is hundredths", [] { return MakeInteger(5); }, T::Money, isReal(5)},
      {"integer to moneyL", [] { return MakeInteger(-5); }, T::MoneyL, isExt(-5)},
      {"integer to double", [] { return MakeInteger(5); }, T::Double, isReal(5)},
      {"integer to doubleL", [] { return MakeInteger(5); }, T::DoubleL, isExt(5)},
      {"integer to bool", [] { return MakeInteger(-3); }, T::Bool, isBool(true)},
      {"zero to bool", [] { return MakeInteger(0); }, T::Bool, isBool(false)},
      {"money to double keeps hundredths", [] { return MakeMoney(250); }, T::Double, isReal(250)},
      {"money to moneyL", [] { return MakeMoney(250); }, T::MoneyL, isExt(250)},
      {"moneyL to double", [] { return MakeMoneyL(250); }, T::Double, isReal(250)},
      {"money to doubleL", [] { return MakeMoney(0.5); }, T::DoubleL, isExt(0.5)},
      {"tiny money is false", [] { return MakeMoney(0.000000005); }, T::Bool, isBool(false)},
      {"small double is true", [] { return MakeDouble(-0.00000001); }, T::Bool, isBool(true)},
      {"tiny double is false", [] { return MakeDouble(0.000000005); }, T::Bool, isBool(false)},
      {"doubleL to bool", [] { return MakeDoubleL(0.5L); }, T::Bool, isBool(true)},
      {"double truncates", [] { return MakeDouble(-2.9); }, T::Integer, isInt(-2)},
      {"doubleL truncates", [] { return MakeDoubleL(2.9L); }, T::Integer, isInt(2)},
      {"double out of range", [] { return MakeDouble(1e10); }, T::Integer, isInt(INT32_MIN)},
      {"NaN to integer", [] { return MakeDouble(NAN); }, T::Integer, isInt(INT32_MIN)},
      {"2.5 rounds to 3 hundredths", [] { return MakeDouble(2.5); }, T::Money, isReal(3)},
      {"-2.5 rounds to -2 hundredths", [] { return MakeDouble(-2.5); }, T::Money, isReal(-2)},
      {"doubleL to money", [] { return MakeDoubleL(2.5L); }, T::Money, isReal(3)},
      {"double to moneyL", [] { return MakeDouble(-2.5); }, T::MoneyL, isExt(-2)},
      {"doubleL to moneyL", [] { return MakeDoubleL(1.49L); }, T::MoneyL, isExt(1)},
      {"double widens", [] { return MakeDouble(0.1); }, T::DoubleL, isExt(0.1)},
      {"doubleL narrows", [] { return MakeDoubleL(0.1L); }, T::Double, isReal(0.1)},
      {"text to double", str("  -12.5e1xyz"), T::Double, isReal(-125)},
      {"text without number", str("abc"), T::Double, isReal(0)},
      {"text with hex is decimal", str("0x10"), T::Double, isReal(0)},
      {"text to doubleL", str("0.1"), T::DoubleL, isExt(0.1L)},
      {"text point only", str(".5"), T::Double, isReal(0.5)},
      {"text to integer", str(" 42abc"), T::Integer, isInt(42)},
      {"text to negative integer", str("-17.9"), T::Integer, isInt(-17)},
      {"text integer clamps", str("99999999999"), T::Integer, isInt(INT32_MAX)},
      {"text to money", str("12.345"), T::Money, isReal(1234)},
      {"text to money one digit", str("12.3"), T::Money, isReal(1230)},
      {"text to money whole", str("-7"), T::Money, isReal(-700)},
      {"text to money point", str(".5"), T::Money, isReal(50)},
      {"text to moneyL", str("123456789012345.67"), T::MoneyL, isExt(12345678901234567.0L)},
      {"text to bool", str("x"), T::Bool, isBool(true)},
      {"empty text to bool", str(""), T::Bool, isBool(false)},
      {"time to integer", [] { return MakeTime(1, 2, 3, 4); }, T::Integer, isInt(360000 + 12000 + 300 + 4)},
      {"date to integer", [] { return MakeDate(1, 1, 1); }, T::Integer, isInt(1)},
      {"empty date to integer", [] { return MakeDate(0, 0, 0); }, T::Integer, isInt(0)},
      {"undefined to bool", [] { return Value{}; }, T::Bool, isBool(false)},
      {"integer to text", [] { return MakeInteger(-5); }, T::String, isText("-5")},
      {"money to text", [] { return MakeMoney(5); }, T::String, isText("0.05")},
      {"double to text", [] { return MakeDouble(1.5); }, T::String, isText("1.5000")},
      {"moneyL to text", [] { return MakeMoneyL(123); }, T::String, isText("1.23")},
      {"doubleL to text", [] { return MakeDoubleL(2); }, T::String, isText("2.0000")},
      {"undefined to text", [] { return Value{}; }, T::String, isText("Undefined")},
      {"date to text", [] { return MakeDate(5, 3, 2024); }, T::String, isText(" 5-03-2024")},
      {"time to text", [] { return MakeTime(1, 2, 3, 4); }, T::String, isText(" 1:02:03")},
      {"datetime to text", [] { return MakeDateTime({0, 0, 0}, {4, 3, 2, 1}); }, T::String, isText(" 1:02:03.04")},
      {"null object to text", [] { Value v; ValueInit(&v, T::Object); return v; }, T::String,
       isText("NULL object")},
      {"same type", [] { return MakeInteger(3); }, T::Integer, isInt(3)},
      {"text without block to money", [] { Value v; ValueInit(&v, T::String); return v; }, T::Money, isReal(0)},
      {"text without block to double", [] { Value v; ValueInit(&v, T::String); return v; }, T::Double, isReal(0)},
      {"text without block to integer", [] { Value v; ValueInit(&v, T::String); return v; }, T::Integer, isInt(0)},
      {"text without block to bool", [] { Value v; ValueInit(&v, T::String); return v; }, T::Bool, isBool(false)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Held v(c.make());
    // Every case is an allowed conversion, so a false result or a wrong type stops the case before
    // the check runs.
    ASSERT_TRUE(ConvertValue(v.get(), c.target));
    ASSERT_EQ(v->type, c.target);
    c.check(v.v);
  }
}

TEST(ValueConvert, SourcesReleaseWhatTheyHeld) {
  // The copy shares the original's string block, so the reference count checks that converting the
  // copy gave its reference back.
  Value text = MakeString("5");
  Value copy;
  ValueCopy(&text, &copy);
  ASSERT_TRUE(ConvertValue(&copy, T::Integer));
  EXPECT_EQ(StringRefCount(text), 1u);
  ValueFree(&text);

  // Static because the hook is a lambda without captures, so it converts to a plain function
  // pointer.
  static int released = 0;
  // Only the middle hook is set, counting each call; the others stay null.
  SetObjectHooks(ObjectHooks{nullptr, [](VelObject*) { return ++released; }, nullptr});
  int dummy;
  Value obj;
  // The object pointer is the address of a local the hook never reads, so only the call count
  // matters.
  ValueSet(&obj, T::Object, &dummy);
  ASSERT_TRUE(ConvertValue(&obj, T::Bool));
  // A non-null object converts to true, and the conversion releases the object once.
  EXPECT_TRUE(obj.b);
  EXPECT_EQ(released, 1);
  ValueSet(&obj, T::Object, &dummy);
  ASSERT_TRUE(ConvertValue(&obj, T::String));
  EXPECT_EQ(released, 2);
  ValueFree(&obj);
  // Restores default hooks so later tests do not count into this static.
  SetObjectHooks(ObjectHooks{});
}

}  // namespace
}  // namespace vel
