/*
 * Implements the out-of-line half of the value model. It provides string blocks allocated as a
 * header plus characters, and the per-type descriptor table whose init, copy, free, ne, print and
 * set entries are dispatched by type code. It also keeps the hook registries that other subsystems
 * fill for objects, handles and procedure names, and converts between Gregorian dates and day
 * numbers and between times and hundredths. Hooks sit in file-level globals read at each copy,
 * free or print, so installing or clearing one changes every later operation; a handle type
 * without hooks is copied and freed as bytes alone.
 */
#include "lang/value.h"

#include <strings.h>

#include <cstdlib>
#include <new>

#include "lang/value_hooks.h"
#include "lang/value_internal.h"

namespace vel {
namespace {

// The hook registries: g_handles is indexed by type code, and g_objectRelease lets object release
// be paused.
ObjectHooks g_objects;
HandleHooks g_handles[kTypeCount];
const char* (*g_procName)(const void*) = nullptr;
bool g_objectRelease = true;

// ---- String blocks -------------------------------------------------------------

char* NewBlock(size_t length) {
  // Checked before malloc so that the header, the length and the NUL cannot overflow the size and
  // every length fits an Integer.
  if (length > kMaxStringLength) throw NoMemoryForText(length);
  auto* h = static_cast<detail::StringHeader*>(std::malloc(sizeof(detail::StringHeader) + length + 1));
  if (!h) throw NoMemoryForText(length);
  // The creator holds the only reference; every character is left unset except the terminating
  // NUL.
  h->refs = 1;
  h->length = static_cast<uint32_t>(length);
  char* text = reinterpret_cast<char*>(h + 1);
  text[length] = '\0';
  return text;
}

void ReleaseBlock(const char* s) {
  if (!s) return;
  detail::StringHeader* h = detail::HeaderOf(s);
  // The block is freed when its last reference goes; a null pointer means the value had no block.
  if (--h->refs == 0) detail::FreeStringBlock(h);
}

// ---- Descriptor operations -------------------------------------------------------

void InitClear(Value* v) {
  v->flag = 0;
  v->ext = 0;
  v->aux = 0;
  v->bits = 0;
}

void CopyBytes(const Value* src, Value* dst) { *dst = *src; }

void CopyString(const Value* src, Value* dst) {
  // A String copy shares the block by taking one more reference; the text itself is not
  // duplicated.
  if (src->s) ++detail::HeaderOf(src->s)->refs;
  *dst = *src;
}

void CopyObject(const Value* src, Value* dst) {
  if (src->obj && g_objects.addRef) g_objects.addRef(src->obj);
  *dst = *src;
}

// One object has one owner: a copy of an owning handle holds nothing.
void CopyOwnedHandle(const Value*, Value* dst) { *dst = Value{}; }

void FreePlain(Value* v) { *v = Value{}; }

void FreeString(Value* v) {
  ReleaseBlock(v->s);
  *v = Value{};
}

void FreeObject(Value* v) {
  // While g_objectRelease is false the release is skipped, yet the value is still cleared.
  if (v->obj && g_objectRelease && g_objects.release) g_objects.release(v->obj);
  *v = Value{};
}

void CopyCountedRef(const Value* src, Value* dst) {
  *dst = *src;
  // The bytes are copied first so the retain hook sees the new value; without a retain hook the
  // reference is copied uncounted.
  const HandleHooks& h = g_handles[TypeIndex(src->type)];
  if (h.retain) h.retain(dst);
}

void FreeCountedRef(Value* v) {
  const HandleHooks& h = g_handles[TypeIndex(v->type)];
  if (h.release) h.release(v);
  *v = Value{};
}

void FreeOwnedHandle(Value* v) {
  const HandleHooks& h = g_handles[TypeIndex(v->type)];
  if (h.destroy) h.destroy(v);
  *v = Value{};
}

int NeNever(const Value*, const Value*) { return 0; }
int Ne4(const Value* a, const Value* b) { return a->i != b->i; }
int Ne8(const Value* a, const Value* b) { return a->bits != b->bits; }
int Ne10(const Value* a, const Value* b) { return a->bits != b->bits || a->ext != b->ext; }
int Ne1(const Value* a, const Value* b) { return a->b != b->b; }
int NePointer(const Value* a, const Value* b) { return a->ptr != b->ptr; }

int NeString(const Value* a, const Value* b) {
  // Two blocks compare by content. A value with no block differs from any value with a block, even
  // an empty one, and two values without blocks are equal.
  if (a->s && b->s) return detail::CompareStrings(a, b) != 0;
  return a->s || b->s;
}

void SetClear(Value* v, const void*) { InitClear(v); }
void Set4(Value* v, const void* raw) { std::memcpy(&v->bits, raw, 4); }
void Set8(Value* v, const void* raw) { std::memcpy(&v->bits, raw, 8); }
// ValueSet has already stored the type, so StoreExtended keeps MoneyL or DoubleL and writes the
// mantissa and ext.
void Set10(Value* v, const void* raw) { StoreExtended(v, *static_cast<const long double*>(raw)); }
void SetBool(Value* v, const void* raw) { v->b = *static_cast<const uint8_t*>(raw) != 0; }
void SetPointer(Value* v, const void* raw) { v->ptr = const_cast<void*>(raw); }

void SetString(Value* v, const void* raw) {
  // A null raw leaves the String without a block; otherwise the text up to its NUL is copied into
  // a new block.
  if (!raw) {
    v->s = nullptr;
    return;
  }
  const char* text = static_cast<const char*>(raw);
  size_t len = std::strlen(text);
  char* s = NewBlock(len);
  std::memcpy(s, text, len);
  v->s = s;
}

void SetHandle(Value* v, const void* raw) {
  const auto* h = static_cast<const HandleRaw*>(raw);
  v->ptr = h->object;
  v->aux = h->aux;
}

// A reference made from a raw object pointer counts like a copy.
void SetCountedRef(Value* v, const void* raw) {
  SetHandle(v, raw);
  const HandleHooks& h = g_handles[TypeIndex(v->type)];
  if (h.retain) h.retain(v);
}

// StrucInst keeps its u32 handle in the payload and its extra byte in flag, instead of a pointer
// and aux.
void SetStrucInst(Value* v, const void* raw) {
  const auto* h = static_cast<const HandleRaw*>(raw);
  v->handle = h->handle;
  v->flag = h->flag;
}

}  // namespace

using namespace detail;

#define VEL_DESC(code, name, promo, copy, free, ne, print, set) \
  TypeDesc { code, name, promo, InitClear, copy, free, ne, print, set }

// Row i must describe code i, because every lookup indexes the table by type code. Promotion
// equals the code except for String (90) and Bool (100), and Reserved and the Inst types print
// through PrintUndefined.
const TypeDesc kTypeDescs[kTypeCount] = {
    VEL_DESC(0, "Undefined", 0, CopyBytes, FreePlain, NeNever, PrintUndefined, SetClear),
    VEL_DESC(1, "Integer", 1, CopyBytes, FreePlain, Ne4, PrintInteger, Set4),
    VEL_DESC(2, "Money", 2, CopyBytes, FreePlain, Ne8, PrintMoney, Set8),
    VEL_DESC(3, "Double", 3, CopyBytes, FreePlain, Ne8, PrintDouble, Set8),
    VEL_DESC(4, "MoneyL", 4, CopyBytes, FreePlain, Ne10, PrintMoneyL, Set10),
    VEL_DESC(5, "DoubleL", 5, CopyBytes, FreePlain, Ne10, PrintDoubleL, Set10),
    VEL_DESC(6, "String", 90, CopyString, FreeString, NeString, PrintString, SetString),
    VEL_DESC(7, "Bool", 100, CopyBytes, FreePlain, Ne1, PrintBool, SetBool),
    VEL_DESC(8, "!!!!", 8, CopyBytes, FreePlain, NeNever, PrintUndefined, SetClear),
    VEL_DESC(9, "Date", 9, CopyBytes, FreePlain, Ne4, PrintDate, Set4),
    VEL_DESC(10, "Time", 10, CopyBytes, FreePlain, Ne4, PrintTime, Set4),
    VEL_DESC(11, "BtFileRef", 11, CopyBytes, FreePlain, NePointer, PrintHandleRef, SetHandle),
    VEL_DESC(12, "BtFileInst", 12, CopyOwnedHandle, FreeOwnedHandle, NePointer, PrintUndefined, SetHandle),
    VEL_DESC(13, "StrucRef", 13, CopyBytes, FreePlain, NeNever, PrintHandleRef, SetHandle),
    VEL_DESC(14, "StrucInst", 14, CopyOwnedHandle, FreeOwnedHandle, NeNever, PrintUndefined, SetStrucInst),
    VEL_DESC(15, "ArrayRef", 15, CopyCountedRef, FreeCountedRef, NeNever, PrintHandleRef, SetCountedRef),
    VEL_DESC(16, "ArrayInst", 16, CopyOwnedHandle, FreeOwnedHandle, NeNever, PrintUndefined, SetClear),
    VEL_DESC(17, "TxtFileRef", 17, CopyBytes, FreePlain, NeNever, PrintHandleRef, SetHandle),
    VEL_DESC(18, "TxtFileInst", 18, CopyOwnedHandle, FreeOwnedHandle, NeNever, PrintUndefined, SetClear),
    VEL_DESC(19, "Object", 19, CopyObject, FreeObject, NePointer, PrintObject, SetPointer),
    VEL_DESC(20, "ProcRef", 20, CopyBytes, FreePlain, NePointer, PrintProcRef, SetPointer),
    VEL_DESC(21, "DbfFileRef", 21, CopyBytes, FreePlain, NeNever, PrintHandleRef, SetHandle),
    VEL_DESC(22, "DbfFileInst", 22, CopyOwnedHandle, FreeOwnedHandle, NeNever, PrintUndefined, SetClear),
    VEL_DESC(23, "DateTime", 23, CopyBytes, FreePlain, Ne8, PrintDateTime, Set8),
    VEL_DESC(24, "MemAddr", 24, CopyBytes, FreePlain, NePointer, PrintMemAddr, SetPointer),
};

#undef VEL_DESC

namespace detail {

void FreeStringBlock(StringHeader* h) { std::free(h); }

void FreeOwned(Value* v) { kTypeDescs[TypeIndex(v->type)].free(v); }

void CopyOwned(const Value* src, Value* dst) {
  // Take the new reference before dropping dst's: src and dst may share a block.
  Value copy;
  kTypeDescs[TypeIndex(src->type)].copy(src, &copy);
  // dst holds the copy before its old value's release may run code.
  Value old = *dst;
  *dst = copy;
  if (IsOwningType(old.type)) FreeOwned(&old);
}

const ObjectHooks& Objects() { return g_objects; }
const HandleHooks& Handles(ValueType type) { return g_handles[TypeIndex(type)]; }
const char* ProcName(const void* symbol) {
  // Without a hook, a symbol or a name from the hook, the result is "" rather than null.
  const char* name = g_procName && symbol ? g_procName(symbol) : nullptr;
  return name ? name : "";
}

}  // namespace detail

ValueType TypeByName(const char* name) {
  if (!name) return ValueType::Undefined;
  // The search starts at code 1, so Undefined comes only from a failed match; strcasecmp lets
  // "integer" find Integer.
  for (int code = 1; code < kTypeCount; ++code)
    if (strcasecmp(kTypeDescs[code].name, name) == 0) return static_cast<ValueType>(code);
  return ValueType::Undefined;
}

void ValueInit(Value* v, ValueType type) {
  v->type = type;
  kTypeDescs[TypeIndex(type)].init(v);
}

void ValueSet(Value* v, ValueType type, const void* raw) {
  v->type = type;
  // Cleared before set because the set entries fill only their own fields; what v held before is
  // not released.
  InitClear(v);
  kTypeDescs[TypeIndex(type)].set(v, raw);
}

int ValueNotEqual(const Value* a, const Value* b) {
  if (a->type != b->type) return 1;
  return kTypeDescs[TypeIndex(a->type)].ne(a, b);
}

void SetObjectRelease(bool release) { g_objectRelease = release; }

void SetObjectHooks(const ObjectHooks& hooks) { g_objects = hooks; }

namespace detail {
const Value* (*g_element_hooks[kTypeCount])(const Value* v, int32_t index);
}  // namespace detail

void SetHandleHooks(ValueType type, const HandleHooks& hooks) {
  g_handles[TypeIndex(type)] = hooks;
  // Keeps g_element_hooks in step with g_handles; passing HandleHooks{} clears both.
  detail::g_element_hooks[TypeIndex(type)] = hooks.element;
}

VelObject* StrucObject(const Value* v) {
  const HandleHooks& h = g_handles[TypeIndex(ValueType::StrucInst)];
  return h.object ? h.object(v) : nullptr;
}

void RetainHandle(const Value* v) {
  const HandleHooks& h = g_handles[TypeIndex(v->type)];
  if (h.retain) h.retain(v);
}

void SetProcNameHook(const char* (*procName)(const void* symbol)) { g_procName = procName; }

void ValueSetString(Value* v, std::string_view text) {
  char* s = NewBlock(text.size());
  // The block is made before v is touched, so a NoMemoryForText throw leaves v as it was.
  if (!text.empty()) std::memcpy(s, text.data(), text.size());
  *v = Value{};
  v->type = ValueType::String;
  v->s = s;
}

char* ValueNewString(Value* v, size_t length) {
  char* s = NewBlock(length);
  *v = Value{};
  v->type = ValueType::String;
  v->s = s;
  return s;
}

// ---- Dates -------------------------------------------------------------------------

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (months 1–12).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Uses years that start in March, so the leap day ends the year. For 1970-01-01: y=1969, era 4,
  // yoe 369, doy 306, doe 135080, and 4·146097+135080−719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: the offset counts from a March-based era start, then era, year of era,
// day of year and month are peeled off in turn.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Day number of 1970-01-01 when 0001-01-01 is day 1.
constexpr int64_t kEpochDay = 719163;

}  // namespace

int32_t DateToDayNumber(DateValue d) {
  if (d.day == 0 && d.month == 0 && d.year == 0) return 0;
  // Months outside 1–12 carry into the year, days beyond the month's end
  // into the following days.
  int64_t months = static_cast<int64_t>(d.year) * 12 + d.month - 1;
  // Floor division keeps the month in 1–12 for negative counts. Month 13 of 2000 gives months
  // 24012, so year 2001, month 1.
  int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  unsigned month = static_cast<unsigned>(months - year * 12) + 1;
  // The day is added to the first of the month, so day 0 is the last day of the previous month.
  int64_t n = DaysFromCivil(year, month, 1) + kEpochDay + d.day - 1;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

DateValue DateFromDayNumber(int32_t n) {
  // Day 1 is 0001-01-01; 0 and negative numbers give the empty date.
  if (n <= 0) return DateValue{0, 0, 0};
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(n) - kEpochDay, &y, &m, &d);
  // A year above 65535 does not fit the u16 field, so it also gives the empty date.
  if (y > 65535) return DateValue{0, 0, 0};
  return DateValue{static_cast<uint8_t>(d), static_cast<uint8_t>(m), static_cast<uint16_t>(y)};
}

TimeValue TimeFromHundredths(int64_t n) {
  constexpr int64_t kDay = 8640000;
  // A day has 8640000 hundredths; a negative count wraps, so -1 gives 23:59:59.99.
  n %= kDay;
  if (n < 0) n += kDay;
  TimeValue t;
  t.hours = static_cast<uint8_t>(n / 360000);
  t.minutes = static_cast<uint8_t>(n / 6000 % 60);
  t.seconds = static_cast<uint8_t>(n / 100 % 60);
  t.hundredths = static_cast<uint8_t>(n % 100);
  return t;
}

}  // namespace vel
