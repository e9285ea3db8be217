/*
 * Tests the operator layer: ApplyBinary and ApplyUnary work in place, writing the result into the
 * left or only operand and returning false on failure, with the error read from LastValueError or
 * passed to an installed handler. Binary cases are tables of factories, so each case builds fresh
 * operands that Held keeps, and each result is checked by its type and its print text. The fixture
 * clears the stored error before and after every test so that one test's error cannot carry into
 * the next. Cases cover numeric promotion, text joining and ordering, date and time arithmetic,
 * comparisons, error codes and texts, truth of conditions, and lookup of exact type pairs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "lang/error_seam.h"
#include "lang/tests/value_test_util.h"
#include "lang/value_ops.h"

namespace vel {
namespace {

using test::Held;
using test::Print;
using T = ValueType;

class ValueOps : public ::testing::Test {
 protected:
  void SetUp() override { ClearValueError(); }
  void TearDown() override { ClearValueError(); }
};

struct Expect {
  T type;
  std::string text;  // print text of the result, width 0, precision 4
};

// Holds factories rather than Values so that every run of a table builds new operands, including
// new string blocks.
struct BinaryCase {
  const char* what;
  std::function<Value()> left;
  int op;
  std::function<Value()> right;
  Expect result;
};

// Each helper returns a factory for one kind of value, which keeps the case tables short.
std::function<Value()> I(int32_t x) {
  return [x] { return MakeInteger(x); };
}
// Money and MoneyL amounts are given in hundredths: M(150) prints as 1.50.
std::function<Value()> M(double x) {
  return [x] { return MakeMoney(x); };
}
std::function<Value()> D(double x) {
  return [x] { return MakeDouble(x); };
}
std::function<Value()> ML(long double x) {
  return [x] { return MakeMoneyL(x); };
}
std::function<Value()> DL(long double x) {
  return [x] { return MakeDoubleL(x); };
}
std::function<Value()> S(const char* x) {
  return [x] { return MakeString(x); };
}
std::function<Value()> B(bool x) {
  return [x] { return MakeBool(x); };
}
std::function<Value()> Dt(int d, int m, int y) {
  return [=] { return MakeDate(d, m, y); };
}
std::function<Value()> Tm(int h, int m, int s, int hs) {
  return [=] { return MakeTime(h, m, s, hs); };
}
std::function<Value()> U() {
  return [] { return Value{}; };
}

// The error is cleared before each apply so that a failure message shows only this case's error
// text; because the ASSERT sits in this helper, a failing case ends the remaining cases of this
// table, not the whole test.
void RunCases(const std::vector<BinaryCase>& cases) {
  for (const auto& c : cases) {
    Held l(c.left()), r(c.right());
    ClearValueError();
    ASSERT_TRUE(ApplyBinary(c.op, l.get(), r.get())) << c.what << ": " << (LastValueError() ? LastValueError()->text : "");
    EXPECT_EQ(l->type, c.result.type) << c.what;
    EXPECT_EQ(Print(l.v), c.result.text) << c.what;
  }
}

// Integer arithmetic wraps in 32 bits: INT32_MAX + 1 gives INT32_MIN, 65536 * 65536 gives 0, and
// INT32_MIN / -1 stays INT32_MIN; division truncates toward zero, so -7 / 2 is -3.
TEST_F(ValueOps, Arithmetic) {
  // With Money, an Integer being added or subtracted counts as hundredths ($1.00 + 1 is $1.01),
  // Integer times Money stays Money (3 * 150 is 4.50), and in results of Double type Money enters
  // as its count of hundredths: M(200) * M(300) is Double 60000, not 6.00. MoneyL and DoubleL
  // follow the same pattern, and any mix with a wider type widens the result.
  RunCases({
      {"int + int", I(2), kOpAdd, I(3), {T::Integer, "5"}},
      {"int + wraps", I(INT32_MAX), kOpAdd, I(1), {T::Integer, "-2147483648"}},
      {"int - int", I(2), kOpSub, I(3), {T::Integer, "-1"}},
      {"int * wraps", I(65536), kOpMul, I(65536), {T::Integer, "0"}},
      {"int / truncates", I(-7), kOpDiv, I(2), {T::Integer, "-3"}},
      {"min / -1 wraps", I(INT32_MIN), kOpDiv, I(-1), {T::Integer, "-2147483648"}},
      {"double + double", D(1.5), kOpAdd, D(2.25), {T::Double, "3.7500"}},
      {"int + double promotes", I(1), kOpAdd, D(0.5), {T::Double, "1.5000"}},
      {"money + money", M(150), kOpAdd, M(25), {T::Money, "1.75"}},
      {"$1.00 + 1 is $1.01", M(100), kOpAdd, I(1), {T::Money, "1.01"}},
      {"1 + $1.00", I(1), kOpAdd, M(100), {T::Money, "1.01"}},
      {"money - int", M(100), kOpSub, I(1), {T::Money, "0.99"}},
      {"money * money is double", M(200), kOpMul, M(300), {T::Double, "60000.0000"}},
      {"int * money is money", I(3), kOpMul, M(150), {T::Money, "4.50"}},
      {"money * int is money", M(150), kOpMul, I(3), {T::Money, "4.50"}},
      {"money * double goes double", M(150), kOpMul, D(2), {T::Double, "300.0000"}},
      {"money / money is double", M(300), kOpDiv, M(200), {T::Double, "1.5000"}},
      {"money / int keeps fraction", M(3), kOpDiv, I(2), {T::Money, "0.02"}},
      {"int / money converts left", I(3), kOpDiv, M(2), {T::Double, "1.5000"}},
      {"double / double", D(1), kOpDiv, D(4), {T::Double, "0.2500"}},
      {"moneyL + moneyL", ML(150), kOpAdd, ML(50), {T::MoneyL, "2.00"}},
      {"money + moneyL widens", M(150), kOpAdd, ML(50), {T::MoneyL, "2.00"}},
      {"moneyL * moneyL is doubleL", ML(2), kOpMul, ML(3), {T::DoubleL, "6.0000"}},
      {"int * moneyL is moneyL", I(2), kOpMul, ML(3), {T::MoneyL, "0.06"}},
      {"moneyL * int is moneyL", ML(3), kOpMul, I(2), {T::MoneyL, "0.06"}},
      {"double * moneyL is doubleL", D(0.5), kOpMul, ML(3), {T::DoubleL, "1.5000"}},
      {"moneyL * double is doubleL", ML(3), kOpMul, D(0.5), {T::DoubleL, "1.5000"}},
      {"moneyL / moneyL is doubleL", ML(3), kOpDiv, ML(2), {T::DoubleL, "1.5000"}},
      {"moneyL / int is moneyL", ML(300), kOpDiv, I(3), {T::MoneyL, "1.00"}},
      {"double / moneyL is doubleL", D(3), kOpDiv, ML(2), {T::DoubleL, "1.5000"}},
      {"moneyL / double is doubleL", ML(3), kOpDiv, D(2), {T::DoubleL, "1.5000"}},
      {"doubleL - doubleL", DL(1), kOpSub, DL(0.25L), {T::DoubleL, "0.7500"}},
      {"double + doubleL widens", D(1), kOpAdd, DL(0.5L), {T::DoubleL, "1.5000"}},
  });
}

// Adding anything to a string appends that value's print text: 1 gives "abc1", Money 5 gives
// "=0.05", Undefined gives "Undefined", and a date keeps its padded form " 5-03-2024". Ordering
// compares unsigned bytes, with a prefix first; a string compared with a number uses the number's
// print text, so "1" equals 1 but "1.0" does not.
TEST_F(ValueOps, Strings) {
  RunCases({
      {"concatenation", S("ab"), kOpAdd, S("cd"), {T::String, "abcd"}},
      {"\"abc\" + 1", S("abc"), kOpAdd, I(1), {T::String, "abc1"}},
      {"1 + \"2\"", I(1), kOpAdd, S("2"), {T::String, "12"}},
      {"text + money", S("="), kOpAdd, M(5), {T::String, "=0.05"}},
      {"text + double", S("x"), kOpAdd, D(1.5), {T::String, "x1.5000"}},
      {"text + date", S("on"), kOpAdd, Dt(5, 3, 2024), {T::String, "on 5-03-2024"}},
      {"text + undefined", S("u:"), kOpAdd, U(), {T::String, "u:Undefined"}},
      {"empty + empty", S(""), kOpAdd, S(""), {T::String, ""}},
      {"text == text", S("abc"), kOpEq, S("abc"), {T::Bool, "True"}},
      {"text < text bytes", S("abc"), kOpLt, S("abd"), {T::Bool, "True"}},
      {"prefix sorts first", S("ab"), kOpLt, S("abc"), {T::Bool, "True"}},
      {"high bytes are unsigned", S("\xA0"), kOpGt, S("z"), {T::Bool, "True"}},
      {"text >= text", S("b"), kOpGe, S("a"), {T::Bool, "True"}},
      {"text == number as text", S("1"), kOpEq, I(1), {T::Bool, "True"}},
      {"text != number", S("1.0"), kOpNe, I(1), {T::Bool, "True"}},
  });
}

// The block held by a is shared with keep, so joining must build a new block for the result: keep
// still reads "ab", and each block ends with one holder.
TEST_F(ValueOps, ConcatenationBuildsANewBlock) {
  Value a = MakeString("ab");
  Value keep;
  ValueCopy(&a, &keep);
  Value b = MakeString("cd");
  ASSERT_TRUE(ApplyBinary(kOpAdd, &a, &b));
  EXPECT_EQ(StringView(a), "abcd");
  EXPECT_EQ(StringView(keep), "ab");
  EXPECT_EQ(StringRefCount(keep), 1u);
  EXPECT_EQ(StringRefCount(a), 1u);
  ValueFree(&a);
  ValueFree(&b);
  ValueFree(&keep);
}

// Adding an Integer moves a date by days through day numbers, so 28 February 2000 + 2 crosses the
// leap day to 1 March. The date {0, 0, 0} stays as it is and subtracting it gives 0. Date minus
// date is the day difference as an Integer (29 for February 2000). Time arithmetic wraps within
// one day, so a difference is never negative. DateTime values order by date first, then time.
TEST_F(ValueOps, DatesAndTimes) {
  RunCases({
      {"date + days", Dt(28, 2, 2000), kOpAdd, I(2), {T::Date, " 1-03-2000"}},
      {"date - days", Dt(1, 1, 2000), kOpSub, I(1), {T::Date, "31-12-1999"}},
      {"date + negative", Dt(1, 3, 2001), kOpAdd, I(-1), {T::Date, "28-02-2001"}},
      {"empty date + 10 stays empty", Dt(0, 0, 0), kOpAdd, I(10), {T::Date, ""}},
      {"date - date", Dt(1, 3, 2000), kOpSub, Dt(1, 2, 2000), {T::Integer, "29"}},
      {"date - empty date", Dt(1, 3, 2000), kOpSub, Dt(0, 0, 0), {T::Integer, "0"}},
      {"32 December + 0", Dt(32, 12, 1999), kOpAdd, I(0), {T::Date, " 1-01-2000"}},
      {"time wraps", Tm(23, 59, 59, 99), kOpAdd, Tm(0, 0, 0, 2), {T::Time, " 0:00:00"}},
      {"time - time never negative", Tm(0, 0, 1, 0), kOpSub, Tm(0, 0, 2, 0), {T::Time, "23:59:59"}},
      {"date < date", Dt(31, 12, 1999), kOpLt, Dt(1, 1, 2000), {T::Bool, "True"}},
      {"date == date", Dt(1, 1, 2000), kOpEq, Dt(1, 1, 2000), {T::Bool, "True"}},
      {"time > time", Tm(10, 0, 0, 0), kOpGt, Tm(9, 59, 59, 99), {T::Bool, "True"}},
      {"datetime date first",
       [] { return MakeDateTime({1, 1, 2000}, {0, 0, 0, 0}); }, kOpGt,
       [] { return MakeDateTime({31, 12, 1999}, {99, 59, 59, 23}); }, {T::Bool, "True"}},
      {"datetime then time",
       [] { return MakeDateTime({1, 1, 2000}, {1, 0, 0, 0}); }, kOpLe,
       [] { return MakeDateTime({1, 1, 2000}, {0, 1, 0, 0}); }, {T::Bool, "True"}},
  });
  // The print text shows no hundredths, so the wrap is checked directly: 23:59:59.99 plus 2
  // hundredths is 1 hundredth past midnight.
  Held t(MakeTime(23, 59, 59, 99)), d(MakeTime(0, 0, 0, 2));
  ASSERT_TRUE(ApplyBinary(kOpAdd, t.get(), d.get()));
  EXPECT_EQ(TimeToHundredths(t->time), 1);
}

// Integer against Money counts as hundredths (100 equals $1.00); Bool against Integer turns the
// integer into its truth; Undefined equals only Undefined, not 0, an empty string or the date {0,
// 0, 0}; && and || turn each side into its truth, with empty text false; NaN is unequal to itself.
TEST_F(ValueOps, Comparisons) {
  RunCases({
      {"int < int", I(1), kOpLt, I(2), {T::Bool, "True"}},
      {"int >= int", I(1), kOpGe, I(2), {T::Bool, "False"}},
      {"int <= double", I(2), kOpLe, D(2.0), {T::Bool, "True"}},
      {"int == money compares hundredths", I(100), kOpEq, M(100), {T::Bool, "True"}},
      {"money > money", M(101), kOpGt, M(100), {T::Bool, "True"}},
      {"moneyL == moneyL", ML(5), kOpEq, ML(5), {T::Bool, "True"}},
      {"doubleL != doubleL", DL(5), kOpNe, DL(5), {T::Bool, "False"}},
      {"bool == bool", B(true), kOpEq, B(true), {T::Bool, "True"}},
      {"bool == int converts int", B(true), kOpEq, I(5), {T::Bool, "True"}},
      {"undefined == undefined", U(), kOpEq, U(), {T::Bool, "True"}},
      {"undefined != undefined", U(), kOpNe, U(), {T::Bool, "False"}},
      {"undefined == 0", U(), kOpEq, I(0), {T::Bool, "False"}},
      {"0 != undefined", I(0), kOpNe, U(), {T::Bool, "True"}},
      {"undefined == text", U(), kOpEq, S(""), {T::Bool, "False"}},
      {"date == undefined", Dt(0, 0, 0), kOpEq, U(), {T::Bool, "False"}},
      {"and", B(true), kOpAnd, B(false), {T::Bool, "False"}},
      {"or", B(false), kOpOr, B(true), {T::Bool, "True"}},
      {"and converts int", I(2), kOpAnd, B(true), {T::Bool, "True"}},
      {"or converts text", S(""), kOpOr, B(false), {T::Bool, "False"}},
      {"NaN is unequal", D(NAN), kOpEq, D(NAN), {T::Bool, "False"}},
  });
}

// Objects compare by the pointer they hold. Each ApplyBinary overwrites its left operand with a
// Bool, which is why x and z are set again before reuse. An object compared with Undefined is not
// equal, and ordering objects fails with code 37.
TEST_F(ValueOps, ObjectsCompareByIdentity) {
  int a = 0, b = 0;
  Value x, y, z;
  ValueSet(&x, T::Object, &a);
  ValueSet(&y, T::Object, &a);
  ValueSet(&z, T::Object, &b);
  ASSERT_TRUE(ApplyBinary(kOpEq, &x, &y));
  EXPECT_TRUE(x.b);
  ValueSet(&x, T::Object, &a);
  ASSERT_TRUE(ApplyBinary(kOpNe, &x, &z));
  EXPECT_TRUE(x.b);
  Value u;
  ASSERT_TRUE(ApplyBinary(kOpEq, &z, &u));
  EXPECT_FALSE(z.b);
  ValueSet(&z, T::Object, &b);
  ASSERT_FALSE(ApplyBinary(kOpLt, &y, &z));
  EXPECT_EQ(LastValueError()->code, 37);
}

// Expected failure for one case: the stored code, the text and the operator number.
struct ErrorCase {
  const char* what;
  std::function<Value()> left;
  int op;
  std::function<Value()> right;
  int code;
  const char* text;
};

// Each text is "(left operator right)" with the type names the failure reports, which are not
// always the operand types: true + 1 reports "(Bool + Bool)", text && 1 reports "(String &&
// String)". An unknown operator has an empty name between the types, and integer division by zero
// reports 48 with empty text.
TEST_F(ValueOps, UndefinedOperationsRaise) {
  ErrorCase cases[] = {
      {"true + 1", B(true), kOpAdd, I(1), 37, "(Bool + Bool)"},
      {"undefined < 0", U(), kOpLt, I(0), 37, "(Undefined < Integer)"},
      {"undefined + 1", U(), kOpAdd, I(1), 37, "(Undefined + Integer)"},
      {"date + date", Dt(1, 1, 2000), kOpAdd, Dt(1, 1, 2000), 37, "(Date + Date)"},
      {"int + date", I(1), kOpAdd, Dt(1, 1, 2000), 37, "(Integer + Date)"},
      {"time + int", Tm(1, 0, 0, 0), kOpAdd, I(1), 37, "(Time + Integer)"},
      {"text * text", S("a"), kOpMul, S("b"), 37, "(String * String)"},
      {"bool < bool", B(true), kOpLt, B(false), 37, "(Bool < Bool)"},
      {"text and bool", S("a"), kOpAnd, I(1), 37, "(String && String)"},
      {"date == bool", Dt(1, 1, 2000), kOpEq, B(true), 37, "(Date == Bool)"},
      {"text + bool", S("a"), kOpAdd, B(true), 37, "(Bool + Bool)"},
      {"unknown operator", I(1), 99, I(1), 37, "(Integer  Integer)"},
      {"int / 0", I(7), kOpDiv, I(0), 48, ""},
  };
  for (const auto& c : cases) {
    Held l(c.left()), r(c.right());
    ClearValueError();
    EXPECT_FALSE(ApplyBinary(c.op, l.get(), r.get())) << c.what;
    ASSERT_NE(LastValueError(), nullptr) << c.what;
    EXPECT_EQ(LastValueError()->code, c.code) << c.what;
    EXPECT_STREQ(LastValueError()->text, c.text) << c.what;
    EXPECT_EQ(LastValueError()->op, c.op) << c.what;
  }
}

// A failed integer division leaves the left operand as it was (7), so it can still be read after
// the failure.
TEST_F(ValueOps, DivisionByZeroKeepsTheLeftOperand) {
  Value l = MakeInteger(7), r = MakeInteger(0);
  EXPECT_FALSE(ApplyBinary(kOpDiv, &l, &r));
  EXPECT_EQ(l.type, T::Integer);
  EXPECT_EQ(l.i, 7);
  // Real division by zero follows the floating-point rules.
  Value a = MakeDouble(1), z = MakeDouble(0);
  EXPECT_TRUE(ApplyBinary(kOpDiv, &a, &z));
  EXPECT_TRUE(std::isinf(a.d));
}

// An installed handler receives each error together with its context pointer and may throw; the
// exception leaves ApplyBinary, and nothing is then stored for LastValueError. Setting a null
// handler at the end restores stored errors for later tests.
TEST_F(ValueOps, AHandlerSeesEveryErrorAndMayUnwind) {
  struct Seen {
    int calls = 0;
    ValueError last;
  } seen;
  SetValueErrorHandler(
      [](const ValueError& e, void* context) {
        auto* s = static_cast<Seen*>(context);
        ++s->calls;
        s->last = e;
        throw std::runtime_error(e.text);
      },
      &seen);
  Value l = MakeBool(true), r = MakeInteger(1);
  EXPECT_THROW(ApplyBinary(kOpAdd, &l, &r), std::runtime_error);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.last.code, 37);
  EXPECT_EQ(seen.last.leftType, static_cast<uint8_t>(T::Bool));
  EXPECT_EQ(LastValueError(), nullptr);
  void* context = nullptr;
  EXPECT_NE(GetValueErrorHandler(&context), nullptr);
  EXPECT_EQ(context, &seen);
  SetValueErrorHandler(nullptr, nullptr);
}

// Unary minus stays in the operand's own type, with INT32_MIN wrapping onto itself; not yields a
// Bool from the operand's truth, so zero, empty text and Undefined give True.
TEST_F(ValueOps, Unary) {
  struct Case {
    const char* what;
    std::function<Value()> make;
    int op;
    Expect result;
  } cases[] = {
      {"-int", I(5), kOpSub, {T::Integer, "-5"}},
      {"-min wraps", I(INT32_MIN), kOpSub, {T::Integer, "-2147483648"}},
      {"-double", D(1.5), kOpSub, {T::Double, "-1.5000"}},
      {"-money", M(150), kOpSub, {T::Money, "-1.50"}},
      {"-moneyL", ML(150), kOpSub, {T::MoneyL, "-1.50"}},
      {"-doubleL", DL(2), kOpSub, {T::DoubleL, "-2.0000"}},
      {"not bool", B(true), kOpNot, {T::Bool, "False"}},
      {"not int", I(5), kOpNot, {T::Bool, "False"}},
      {"not zero", I(0), kOpNot, {T::Bool, "True"}},
      {"not text", S(""), kOpNot, {T::Bool, "True"}},
      {"not undefined", U(), kOpNot, {T::Bool, "True"}},
  };
  for (const auto& c : cases) {
    Held v(c.make());
    ASSERT_TRUE(ApplyUnary(c.op, v.get())) << c.what;
    EXPECT_EQ(v->type, c.result.type) << c.what;
    EXPECT_EQ(Print(v.v), c.result.text) << c.what;
  }
  struct Bad {
    std::function<Value()> make;
    int op;
    const char* text;
  } bad[] = {
      {S("a"), kOpSub, "(- String)"},
      {B(true), kOpSub, "(- Bool)"},
      {Dt(1, 1, 2000), kOpNot, "( Date)"},
      {I(1), kOpAdd, "(+ Integer)"},
  };
  // Unary failures use code 36 with text "(operator type)"; not has an empty name, so it prints as
  // "( Date)".
  for (const auto& b : bad) {
    Held v(b.make());
    ClearValueError();
    EXPECT_FALSE(ApplyUnary(b.op, v.get()));
    ASSERT_NE(LastValueError(), nullptr);
    EXPECT_EQ(LastValueError()->code, 36);
    EXPECT_STREQ(LastValueError()->text, b.text);
  }
}

TEST_F(ValueOps, TruthOfConditions) {
  struct Case {
    const char* what;
    std::function<Value()> make;
    bool truth;
  } cases[] = {
      {"true", B(true), true},          {"false", B(false), false},     {"int", I(5), true},
      {"zero", I(0), false},            {"money", M(1), true},          {"tiny double", D(5e-9), false},
      {"doubleL", DL(0.5L), true},      {"text", S("x"), true},         {"empty text", S(""), false},
      {"undefined", U(), false},
  };
  for (const auto& c : cases) {
    Held v(c.make());
    // truth starts opposite to the expected answer, so a call that never writes it fails the
    // check.
    bool truth = !c.truth;
    ASSERT_TRUE(ValueTruth(v.get(), &truth)) << c.what;
    EXPECT_EQ(truth, c.truth) << c.what;
  }
  // A date has no truth: ValueTruth returns false and stores code 37.
  Held date(MakeDate(1, 1, 2000));
  bool truth;
  EXPECT_FALSE(ValueTruth(date.get(), &truth));
  EXPECT_EQ(LastValueError()->code, 37);
}

// FindBinary finds only entries for the exact pair, with no promotion: Integer + Money has none,
// though the arithmetic cases show ApplyBinary still handles it, while Integer * Money has its own
// entry. Bool has == but not <, and not is no binary operator; OperatorName gives it an empty
// name, as in the error texts above.
TEST_F(ValueOps, ExactPairsAreFoundDirectly) {
  EXPECT_NE(FindBinary(kOpAdd, T::Integer, T::Integer), nullptr);
  EXPECT_NE(FindBinary(kOpMul, T::Integer, T::Money), nullptr);
  EXPECT_EQ(FindBinary(kOpAdd, T::Integer, T::Money), nullptr);
  EXPECT_EQ(FindBinary(kOpLt, T::Bool, T::Bool), nullptr);
  EXPECT_NE(FindBinary(kOpEq, T::Bool, T::Bool), nullptr);
  EXPECT_EQ(FindBinary(kOpNot, T::Bool, T::Bool), nullptr);
  EXPECT_STREQ(OperatorName(kOpAnd), "&&");
  EXPECT_STREQ(OperatorName(kOpOr), "||");
  EXPECT_STREQ(OperatorName(kOpNot), "");
}

}  // namespace
}  // namespace vel
