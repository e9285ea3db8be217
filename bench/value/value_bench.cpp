// Value operations as the executor uses them: operands copied from
// variables into stack slots, an operator applied, the result moved back.
#include <benchmark/benchmark.h>

#include "lang/value.h"
#include "lang/value_format.h"
#include "lang/value_ops.h"

namespace vel {
namespace {

// x = x + 1 over Integer variables.
void BM_IntegerAdd(benchmark::State& state) {
  Value var = MakeInteger(0), one = MakeInteger(1);
  Value stack[2];
  for (auto _ : state) {
    ValueCopy(&var, &stack[0]);
    ValueCopy(&one, &stack[1]);
    ApplyBinary(kOpAdd, &stack[0], &stack[1]);
    ValueFree(&stack[1]);
    ValueMove(&stack[0], &var);
  }
  benchmark::DoNotOptimize(var.i);
}
BENCHMARK(BM_IntegerAdd);

// i < n as a loop condition: compare, then the truth of the result.
void BM_IntegerCompare(benchmark::State& state) {
  Value i = MakeInteger(5), n = MakeInteger(1000);
  Value stack[2];
  bool truth = false;
  for (auto _ : state) {
    ValueCopy(&i, &stack[0]);
    ValueCopy(&n, &stack[1]);
    ApplyBinary(kOpLt, &stack[0], &stack[1]);
    ValueTruth(&stack[0], &truth);
    ValueFree(&stack[1]);
    ValueFree(&stack[0]);
    benchmark::DoNotOptimize(truth);
  }
}
BENCHMARK(BM_IntegerCompare);

// sum = sum + price over Money variables.
void BM_MoneyAdd(benchmark::State& state) {
  Value sum = MakeMoney(0), price = MakeMoney(1234);
  Value stack[2];
  for (auto _ : state) {
    ValueCopy(&sum, &stack[0]);
    ValueCopy(&price, &stack[1]);
    ApplyBinary(kOpAdd, &stack[0], &stack[1]);
    ValueFree(&stack[1]);
    ValueMove(&stack[0], &sum);
  }
  benchmark::DoNotOptimize(sum.d);
}
BENCHMARK(BM_MoneyAdd);

// sum = sum + 1 with Money and Integer: the promotion path converts the Integer.
void BM_MoneyPlusInteger(benchmark::State& state) {
  Value sum = MakeMoney(0), one = MakeInteger(1);
  Value stack[2];
  for (auto _ : state) {
    ValueCopy(&sum, &stack[0]);
    ValueCopy(&one, &stack[1]);
    ApplyBinary(kOpAdd, &stack[0], &stack[1]);
    ValueFree(&stack[1]);
    ValueMove(&stack[0], &sum);
  }
  benchmark::DoNotOptimize(sum.d);
}
BENCHMARK(BM_MoneyPlusInteger);

// total = total * rate with Money and Double.
void BM_MoneyTimesInteger(benchmark::State& state) {
  Value total = MakeMoney(1), rate = MakeInteger(1);
  Value stack[2];
  for (auto _ : state) {
    ValueCopy(&total, &stack[0]);
    ValueCopy(&rate, &stack[1]);
    ApplyBinary(kOpMul, &stack[0], &stack[1]);
    ValueFree(&stack[1]);
    ValueMove(&stack[0], &total);
  }
  benchmark::DoNotOptimize(total.d);
}
BENCHMARK(BM_MoneyTimesInteger);

// a == b over two Strings of 16 characters.
void BM_StringEqual(benchmark::State& state) {
  Value a = MakeString("abcdefghijklmnop"), b = MakeString("abcdefghijklmnoq");
  Value stack[2];
  for (auto _ : state) {
    ValueCopy(&a, &stack[0]);
    ValueCopy(&b, &stack[1]);
    ApplyBinary(kOpEq, &stack[0], &stack[1]);
    ValueFree(&stack[1]);
    benchmark::DoNotOptimize(stack[0].b);
    ValueFree(&stack[0]);
  }
  ValueFree(&a);
  ValueFree(&b);
}
BENCHMARK(BM_StringEqual);

// y = x over Strings: one reference taken, one released.
void BM_StringCopy(benchmark::State& state) {
  Value x = MakeString("some text of a record field");
  Value y;
  Value stack[1];
  for (auto _ : state) {
    ValueCopy(&x, &stack[0]);
    ValueMove(&stack[0], &y);
    benchmark::DoNotOptimize(y.s);
  }
  ValueFree(&x);
  ValueFree(&y);
}
BENCHMARK(BM_StringCopy);

// s = a + b over Strings of the given length: a new block each time.
void BM_StringConcat(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'x');
  Value a = MakeString(text), b = MakeString(text), s;
  Value stack[2];
  for (auto _ : state) {
    ValueCopy(&a, &stack[0]);
    ValueCopy(&b, &stack[1]);
    ApplyBinary(kOpAdd, &stack[0], &stack[1]);
    ValueFree(&stack[1]);
    ValueMove(&stack[0], &s);
  }
  ValueFree(&a);
  ValueFree(&b);
  ValueFree(&s);
}
BENCHMARK(BM_StringConcat)->Arg(8)->Arg(64)->Arg(512);

// s = s + 1: a String meets an Integer, which is printed first.
void BM_StringPlusInteger(benchmark::State& state) {
  Value a = MakeString("n="), one = MakeInteger(12345), s;
  Value stack[2];
  for (auto _ : state) {
    ValueCopy(&a, &stack[0]);
    ValueCopy(&one, &stack[1]);
    ApplyBinary(kOpAdd, &stack[0], &stack[1]);
    ValueFree(&stack[1]);
    ValueMove(&stack[0], &s);
  }
  ValueFree(&a);
  ValueFree(&s);
}
BENCHMARK(BM_StringPlusInteger);

// Printing as output templates do.
void BM_PrintMoney(benchmark::State& state) {
  Value m = MakeMoney(123456789);
  TextBuffer buf;
  FormatSpec spec{15, -1, kFmtGrouping | kFmtRight};
  for (auto _ : state) {
    ValuePrint(&m, spec, &buf);
    benchmark::DoNotOptimize(buf.text[0]);
  }
}
BENCHMARK(BM_PrintMoney);

void BM_PrintInteger(benchmark::State& state) {
  Value m = MakeInteger(1234567);
  TextBuffer buf;
  FormatSpec spec{10, -1, 0};
  for (auto _ : state) {
    ValuePrint(&m, spec, &buf);
    benchmark::DoNotOptimize(buf.text[0]);
  }
}
BENCHMARK(BM_PrintInteger);

}  // namespace
}  // namespace vel

BENCHMARK_MAIN();
