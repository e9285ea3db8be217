// Strings, numbers, conversions and money in words: each handler picks its
// arguments by position and type, calls host/rt and returns the result. A
// missing or wrongly typed argument counts as absent and the default
// applies; none of them raises an error.
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/builtins_internal.h"
#include "host/rt/rt_numbers.h"
#include "host/rt/rt_strings.h"
#include "host/rt/rt_words.h"
#include "lang/exec.h"
#include "lang/value_ops.h"

namespace vel::builtins {

namespace {

// The text of a String argument; nullopt for any other type.
std::optional<std::string_view> TextArg(Call& c, int n) {
  // Only a value passing IsText yields a view of its text; anything else, an Integer 5 say, gives
  // nullopt and the caller's default.
  Value* v = Arg(c, n);
  if (!IsText(v)) return std::nullopt;
  return StringView(*v);
}

// The number of an Integer argument; nullopt for any other type.
std::optional<int32_t> IntArg(Call& c, int n) {
  Value* v = Arg(c, n);
  if (!IsInt(v)) return std::nullopt;
  return v->i;
}

// Only a Bool whose b is non-zero counts; an Integer 1 or a non-empty String is false here.
bool IsTrue(const Value* v) { return v->type == ValueType::Bool && v->b != 0; }

// Sets the result to v and frees it.
void ReturnOwned(Call& c, Value v) {
  // The result is set from v first and v freed afterwards, so callers hand over a fresh value and
  // must not free it themselves.
  ReturnValueCopy(c, &v);
  ValueFree(&v);
}

// nullopt sets nothing, so the call keeps whatever result it had.
void ReturnMaybe(Call& c, std::optional<Value> v) {
  if (v) ReturnOwned(c, *v);
}

// What an interpreter keeps for these builtins: the field delimiters of
// `SetDelim` (the text files read them) and the generator of `Random`,
// seeded from the clock when the interpreter first asks for a number.
struct TextSettings {
  // Starts as kDefaultDelimiters, and ResetTextSettings restores that; FieldDelimiters hands it to
  // the text files.
  std::string delimiters = kDefaultDelimiters;
  // Empty until BiRandom first runs for the interpreter; then it carries its state from call to
  // call.
  std::optional<rt::RandomGenerator> random;
};

std::mutex settings_mutex;
std::map<const Interp*, TextSettings>& AllSettings() {
  static auto* settings = new std::map<const Interp*, TextSettings>;
  return *settings;
}

}  // namespace

void ResetTextSettings(Interp* interp) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  // operator[] creates the entry when the interpreter has none; only the delimiters are reset, a
  // seeded generator survives.
  AllSettings()[interp].delimiters = kDefaultDelimiters;
}

std::string FieldDelimiters(Interp* interp) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  auto it = AllSettings().find(interp);
  // A missing entry is answered with the defaults without creating one; a copy is returned so it
  // stays valid after the lock is released.
  return it == AllSettings().end() ? std::string(kDefaultDelimiters) : it->second.delimiters;
}

// ---- Strings ---------------------------------------------------------------------

void BiStrlen(Call& c) {
  auto text = TextArg(c, 0);
  // The length in bytes of the text, 0 when argument 0 is no String.
  ReturnInt(c, text ? TextInt(text->size()) : 0);
}

void BiIndex(Call& c) {
  auto text = TextArg(c, 0);
  auto part = TextArg(c, 1);
  ReturnInt(c, text && part ? rt::Index(*text, *part) : 0);
}

void BiStrbrk(Call& c) {
  auto text = TextArg(c, 0);
  auto chars = TextArg(c, 1);
  ReturnInt(c, text && chars ? rt::Strbrk(*text, *chars) : 0);
}

void BiSubstr(Call& c) {
  auto text = TextArg(c, 0);
  auto start = IntArg(c, 1);
  // Text and start are both required, an absent one gives an empty String; the length goes on as
  // an optional for rt::Substr to interpret.
  if (!text || !start) return ReturnText(c, "");
  ReturnText(c, rt::Substr(*text, *start, IntArg(c, 2)));
}

void BiTrim(Call& c) {
  auto text = TextArg(c, 0);
  ReturnText(c, text ? rt::Trim(*text) : std::string());
}

void BiStrupr(Call& c) {
  auto text = TextArg(c, 0);
  ReturnText(c, text ? rt::Strupr(*text, IntArg(c, 1).value_or(0)) : std::string());
}

void BiStrlwr(Call& c) {
  auto text = TextArg(c, 0);
  ReturnText(c, text ? rt::Strlwr(*text, IntArg(c, 1).value_or(0)) : std::string());
}

void BiMkstr(Call& c) {
  // The count, argument 1, is required; the fill, argument 0, may be an Integer or a String and
  // otherwise falls back to rt::kMkstrDefaultChar.
  auto count = IntArg(c, 1);
  if (!count) return ReturnText(c, "");
  Value* ch = Arg(c, 0);
  uint8_t fill = rt::kMkstrDefaultChar;
  if (IsInt(ch)) fill = rt::MkstrCharOfInteger(ch->i);
  else if (IsText(ch)) fill = rt::MkstrCharOfText(StringView(*ch));
  ReturnText(c, rt::Mkstr(fill, *count));
}

void BiStrSet(Call& c) {
  auto text = TextArg(c, 0);
  auto position = IntArg(c, 1);
  // Returns no result: the changed text is written back into argument 0, and only when rt returns
  // one, so a refused change leaves it as it was.
  if (!text || !position) return;
  Value* value = Arg(c, 2);
  std::optional<std::string> changed;
  if (IsText(value)) changed = rt::StrSetText(*text, *position, StringView(*value));
  else if (IsInt(value)) changed = rt::StrSetChar(*text, *position, value->i);
  if (!changed) return;
  ScopedValue result;
  result.value = MakeString(*changed);
  SetParmValue(c, 0, &result.value);
}

void BiStrSubst(Call& c) {
  auto text = TextArg(c, 0);
  auto find = TextArg(c, 1);
  auto replacement = TextArg(c, 2);
  // All three must be Strings; one absent gives an empty String rather than the unchanged text.
  if (!text || !find || !replacement) return ReturnText(c, "");
  ReturnText(c, rt::StrSubst(*text, *find, *replacement));
}

void BiCodeFor(Call& c) {
  auto text = TextArg(c, 0);
  ReturnInt(c, text ? rt::CodeFor(*text) : 0);
}

void BiStrFor(Call& c) {
  auto code = IntArg(c, 0);
  // The test is for presence, not zero: StrFor(0) still calls rt::StrFor, and MonName below works
  // the same way.
  ReturnText(c, code ? rt::StrFor(*code) : std::string());
}

void BiGetenv(Call& c) {
  auto name = TextArg(c, 0);
  ReturnText(c, name ? rt::GetenvFolded(*name, [](const char* n) { return std::getenv(n); }) : std::string());
}

void BiAnsiToOem(Call& c) {
  auto text = TextArg(c, 0);
  ReturnText(c, text ? rt::AnsiToOem(*text) : std::string());
}

void BiOemToAnsi(Call& c) {
  auto text = TextArg(c, 0);
  ReturnText(c, text ? rt::OemToAnsi(*text) : std::string());
}

void BiMonName(Call& c) {
  auto month = IntArg(c, 0);
  ReturnText(c, month ? rt::MonName(*month) : std::string());
}

void BiSetDelim(Call& c) {
  auto text = TextArg(c, 0);
  if (!text) return;
  std::lock_guard<std::mutex> lock(settings_mutex);
  // The text is turned into a delimiter set by rt::DelimiterSet and replaces the old one only for
  // this interpreter; without a String nothing changes.
  AllSettings()[c.interp].delimiters = rt::DelimiterSet(*text);
}

// ---- Numbers ---------------------------------------------------------------------

void BiValtype(Call& c) { ReturnInt(c, static_cast<int32_t>(Arg(c, 0)->type)); }

void BiInt(Call& c) { ReturnOwned(c, rt::ConvertOrZero(*Arg(c, 0), ValueType::Integer)); }
void BiDouble(Call& c) { ReturnOwned(c, rt::ConvertOrZero(*Arg(c, 0), ValueType::Double)); }
void BiDoubleL(Call& c) { ReturnOwned(c, rt::ConvertOrZero(*Arg(c, 0), ValueType::DoubleL)); }
void BiMoneyL(Call& c) { ReturnOwned(c, rt::ConvertOrZero(*Arg(c, 0), ValueType::MoneyL)); }
void BiMoney(Call& c) { ReturnOwned(c, rt::ToMoney(*Arg(c, 0))); }

void BiFloor(Call& c) { ReturnOwned(c, rt::FloorOf(*Arg(c, 0))); }
// These use ReturnMaybe: when rt answers nullopt the call gets no result set at all.
void BiRound(Call& c) { ReturnMaybe(c, rt::RoundOf(*Arg(c, 0), *Arg(c, 1))); }
void BiAbs(Call& c) { ReturnMaybe(c, rt::AbsOf(*Arg(c, 0))); }
void BiMin(Call& c) { ReturnMaybe(c, rt::MinOf(*Arg(c, 0), *Arg(c, 1))); }
void BiMax(Call& c) { ReturnMaybe(c, rt::MaxOf(*Arg(c, 0), *Arg(c, 1))); }

void BiExp(Call& c) { ReturnOwned(c, rt::MathOf(rt::MathFunction::Exp, *Arg(c, 0))); }
void BiLog(Call& c) { ReturnOwned(c, rt::MathOf(rt::MathFunction::Log, *Arg(c, 0))); }
void BiLog10(Call& c) { ReturnOwned(c, rt::MathOf(rt::MathFunction::Log10, *Arg(c, 0))); }
void BiSqrt(Call& c) { ReturnOwned(c, rt::MathOf(rt::MathFunction::Sqrt, *Arg(c, 0))); }
void BiPow(Call& c) { ReturnOwned(c, rt::PowOf(*Arg(c, 0), *Arg(c, 1))); }

void BiRandom(Call& c) {
  int32_t n = IntArg(c, 0).value_or(rt::RandomGenerator::kDefaultRange);
  int32_t x;
  {
    std::lock_guard<std::mutex> lock(settings_mutex);
    std::optional<rt::RandomGenerator>& random = AllSettings()[c.interp].random;
    if (!random) {
      // Seeded once per interpreter from the clock's nanoseconds; later calls continue that
      // sequence, and ResetTextSettings does not reseed it.
      auto now = std::chrono::system_clock::now().time_since_epoch();
      random.emplace(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    }
    // Drawn while the lock is held, as calls on one interpreter share the generator.
    x = random->Next(n);
  }
  ReturnInt(c, x);
}

void BiSetDefPrec(Call& c) {
  // The old precision is returned before the new one is set, so SetDefPrec(n) answers the previous
  // value and SetDefPrec() only reads it.
  ReturnInt(c, InterpDefaultPrecision(c.interp));
  if (auto n = IntArg(c, 0)) InterpSetDefaultPrecision(c.interp, *n);
}

// ---- Money in words ----------------------------------------------------------------

namespace {

// Stores the whole units and the fraction as Texts into arguments 1 and 2
// when they are variables (a Bool in their place is a flag, not a
// variable) and returns the words.
void ReturnMoneyText(Call& c, const rt::MoneyText& t) {
  ScopedValue whole, fraction;
  whole.value = MakeString(t.whole);
  fraction.value = MakeString(t.fraction);
  if (Arg(c, 1)->type != ValueType::Bool) SetParmValue(c, 1, &whole.value);
  if (Arg(c, 2)->type != ValueType::Bool) SetParmValue(c, 2, &fraction.value);
  ReturnText(c, t.words);
}

void RubToStrCall(Call& c, bool alternative) {
  std::optional<long double> amount = rt::MoneyLHundredths(*Arg(c, 0));
  // An amount rt::MoneyLHundredths refuses gives an empty String and leaves arguments 1 and 2
  // untouched.
  if (!amount) return ReturnText(c, "");
  ReturnMoneyText(c, rt::RubToStr(*amount, alternative));
}

}  // namespace

// Argument 1 or 3 being Bool true chooses the alternative wording; e.g. rubtostr(x, true) is
// alternative, and as argument 1 is a Bool it is not overwritten.
void BiRubToStr(Call& c) { RubToStrCall(c, IsTrue(Arg(c, 1)) || IsTrue(Arg(c, 3))); }
void BiRubToStrAlt(Call& c) { RubToStrCall(c, true); }

void BiCurToStrAlt(Call& c) {
  std::optional<long double> amount = rt::MoneyLHundredths(*Arg(c, 0));
  auto currency = IntArg(c, 3);
  // Here argument 3 is the currency code, an Integer and required, while BiRubToStr reads a flag
  // there; without it the result is an empty String.
  if (!amount || !currency) return ReturnText(c, "");
  ReturnMoneyText(c, rt::CurToStr(*amount, *currency));
}

}  // namespace vel::builtins
