// Dates and times: `date`, `time`, `datesplit`, `timesplit`, `DtTm`,
// `DtTmSplit` and `DateShift`, thin adapters over host/rt/rt_dates.h. Only
// `date` and `time` fail on their arguments ("Bad date used", "Bad time
// used"); everything else treats a missing or wrongly typed argument as
// absent.
#include <ctime>
#include <optional>

#include "host/builtins_internal.h"
#include "host/rt/rt_dates.h"

namespace vel::builtins {

namespace {

std::optional<int32_t> OptInt(Call& c, int n) {
  Value* v = Arg(c, n);
  if (IsInt(v)) return v->i;
  return std::nullopt;
}

bool IsBool(const Value* v) { return v->type == ValueType::Bool; }

std::tm Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

void ReturnDate(Call& c, DateValue d) { ReturnValue(c, ValueType::Date, &d); }
void ReturnTime(Call& c, TimeValue t) { ReturnValue(c, ValueType::Time, &t); }

}  // namespace

// date() | date(day, month, year [, check]) | date(serial, true [, , check]).
// Check is off only when argument 3 is the Bool false.
void BiDate(Call& c) {
  bool check = !(IsBool(Arg(c, 3)) && Arg(c, 3)->b == 0);
  rt::DateResult r;
  if (IsInt(Arg(c, 0)) && IsBool(Arg(c, 1))) {
    r = rt::DateFromSerialChecked(Arg(c, 0)->i, check);
  } else {
    r = rt::DateFromParts(rt::DateOfTm(Now()), OptInt(c, 0), OptInt(c, 1), OptInt(c, 2), check);
  }
  if (!r.ok) RaiseError(c, kErrRuntime, "Bad date used");
  ReturnDate(c, r.date);
}

// time() | time(count, true) | time(hours [, minutes [, seconds [, hundredths]]]).
// A call without any Integer part gives the current time.
void BiTime(Call& c) {
  if (IsInt(Arg(c, 0)) && IsBool(Arg(c, 1))) return ReturnTime(c, rt::TimeFromCount(Arg(c, 0)->i));
  auto h = OptInt(c, 0), m = OptInt(c, 1), s = OptInt(c, 2), hs = OptInt(c, 3);
  if (!h && !m && !s && !hs) return ReturnTime(c, rt::TimeOfTm(Now()));
  rt::TimeResult r = rt::TimeFromParts(h, m, s, hs);
  if (!r.ok) RaiseError(c, kErrRuntime, "Bad time used");
  ReturnTime(c, r.time);
}

void BiDateSplit(Call& c) {
  Value* d = Arg(c, 0);
  if (d->type != ValueType::Date) return;
  rt::DateParts p = rt::SplitDate(d->date);
  SetParm(c, 1, ValueType::Integer, &p.day);
  SetParm(c, 2, ValueType::Integer, &p.month);
  SetParm(c, 3, ValueType::Integer, &p.year);
}

void BiTimeSplit(Call& c) {
  Value* t = Arg(c, 0);
  if (t->type != ValueType::Time) return;
  rt::TimeParts p = rt::SplitTime(t->time);
  SetParm(c, 1, ValueType::Integer, &p.hours);
  SetParm(c, 2, ValueType::Integer, &p.minutes);
  SetParm(c, 3, ValueType::Integer, &p.seconds);
  SetParm(c, 4, ValueType::Integer, &p.hundredths);
}

void BiDtTm(Call& c) {
  std::optional<DateValue> d;
  std::optional<TimeValue> t;
  if (Arg(c, 0)->type == ValueType::Date) d = Arg(c, 0)->date;
  if (Arg(c, 1)->type == ValueType::Time) t = Arg(c, 1)->time;
  DateTimeValue dt = rt::CombineDateTime(d, t);
  ReturnValue(c, ValueType::DateTime, &dt);
}

void BiDtTmSplit(Call& c) {
  Value* v = Arg(c, 0);
  if (v->type != ValueType::DateTime) return;
  DateTimeValue dt = v->dt;
  SetParm(c, 1, ValueType::Date, &dt.date);
  SetParm(c, 2, ValueType::Time, &dt.time);
}

// DateShift(date [, days [, months [, years]]]); a first argument that is
// not a Date gives the empty date.
void BiDateShift(Call& c) {
  Value* d = Arg(c, 0);
  if (d->type != ValueType::Date) return ReturnDate(c, DateValue{});
  ReturnDate(c, rt::DateShift(d->date, OptInt(c, 1), OptInt(c, 2).value_or(0), OptInt(c, 3).value_or(0)));
}

}  // namespace vel::builtins
