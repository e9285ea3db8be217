// The macro language's tagged value.
//
// Every literal, variable, stack slot, parameter, record field image and
// property value of a Vel program is a `Value`: a type code and a payload
// whose meaning depends on the code. Copying and freeing of the plain types
// (numbers, dates, references) are header-inline; only strings, objects and
// the owning handle types go through the out-of-line paths.
//
// In-memory layout on x86-64 (16 bytes, 8-byte aligned; the value stack,
// parameter lists and arrays step through values of this size):
//
//   OFFSET SIZE  FIELD  MEANING
//   0      1     type   ValueType code
//   1      1     flag   StrucInst: the extra byte that travels with the handle
//   2      2     ext    MoneyL, DoubleL: sign and exponent of the 80-bit real
//   4      4     aux    the u32 that travels with an object pointer
//                       (BtFileRef … DbfFileInst)
//   8      8     (union)
//                       Integer          i32
//                       Money, Double    f64 (Money: count of hundredths)
//                       MoneyL, DoubleL  low 64 bits (mantissa) of the
//                                        80-bit real; Money: hundredths
//                       String           pointer to the first character of
//                                        a shared string block (or null)
//                       Bool             u8, 0 or 1
//                       Date             u8 day, u8 month, u16 year
//                       Time             u8 hundredths, seconds, minutes, hours
//                       DateTime         Date then Time
//                       …Ref, …Inst      object pointer (StrucInst: u32 handle)
//                       Object           VelObject pointer, may be null
//                       ProcRef          pointer to the procedure's symbol
//                       MemAddr          untyped address
//
// Date and Time keep their four bytes in an order that, read as one
// little-endian signed 32-bit integer, sorts chronologically; comparisons
// rely on this. An all-zero Date is the empty date.
//
// String block: a header {u32 reference count, u32 length}, the characters
// and a NUL. The value points at the first character. Blocks are never
// changed once shared; operators that produce text build a new block. The
// count is 32 bits wide so that one text filled into a large array cannot
// wrap it.
//
// Owning types (…Inst) destroy their object when the value is freed, through
// the hooks their subsystem installs (lang/value_hooks.h). Object values hold
// one counted reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>

namespace vel {

// The 25 type codes; the numbers are part of the macro language (`valtype`).
enum class ValueType : uint8_t {
  Undefined = 0,
  Integer = 1,
  Money = 2,
  Double = 3,
  MoneyL = 4,
  DoubleL = 5,
  String = 6,
  Bool = 7,
  Reserved = 8,  // "!!!!": behaves as Undefined
  Date = 9,
  Time = 10,
  BtFileRef = 11,
  BtFileInst = 12,
  StrucRef = 13,
  StrucInst = 14,
  ArrayRef = 15,
  ArrayInst = 16,
  TxtFileRef = 17,
  TxtFileInst = 18,
  Object = 19,
  ProcRef = 20,
  DbfFileRef = 21,
  DbfFileInst = 22,
  DateTime = 23,
  MemAddr = 24,
};

// Number of type codes; tables indexed by the code have this many entries.
constexpr int kTypeCount = 25;

// The code as a table index.
constexpr int TypeIndex(ValueType t) { return static_cast<int>(t); }

// Date payload; all zero is the empty date.
struct DateValue {
  uint8_t day;
  uint8_t month;
  uint16_t year;
};

// Time payload.
struct TimeValue {
  uint8_t hundredths;
  uint8_t seconds;
  uint8_t minutes;
  uint8_t hours;
};

// DateTime payload: the date, then the time.
struct DateTimeValue {
  DateValue date;
  TimeValue time;
};

// Opaque handle of a reference-counted object; the object layer defines it
// and installs its reference operations with SetObjectHooks.
struct VelObject;

// A macro-language value. Value{} is Undefined with a zero payload.
struct Value {
  ValueType type = ValueType::Undefined;
  uint8_t flag = 0;
  uint16_t ext = 0;
  uint32_t aux = 0;
  union {
    uint64_t bits = 0;
    int32_t i;
    double d;
    uint8_t b;
    const char* s;
    DateValue date;
    TimeValue time;
    DateTimeValue dt;
    void* ptr;
    VelObject* obj;
    const void* proc;
    uint32_t handle;
  };
};

static_assert(sizeof(Value) == 16, "Value is expected to be 16 bytes on this platform");
static_assert(std::is_trivially_copyable_v<Value>, "values are moved with plain byte copies");

// Width and alignment of printed text. precision -1 = the default precision.
struct FormatSpec {
  int32_t width = 0;
  int32_t precision = -1;
  uint32_t flags = 0;
};

// FormatSpec flags, one per format letter.
enum FormatFlag : uint32_t {
  kFmtLeft = 1,        // l
  kFmtRight = 2,       // r
  kFmtCenter = 3,      // c
  kFmtAlignMask = 3,
  kFmtGrouping = 4,    // a: ' between groups of three digits
  kFmtTruncate = 8,    // t
  kFmtStars = 16,      // d: too long text becomes width '*'
  kFmtWords = 64,      // m: money in words, date with month name
  kFmtWrap = 128,      // w: wrapped over several template lines
  kFmtBlankZero = 256, // z
  kFmtHost = 512,      // f: the host reformats the text
  kFmtI = 1024,        // i (sets 1024 and 2048): recorded only
  kFmtV = 2048,        // v: recorded only
};

// The text a print operation writes: at most 1023 characters and a NUL.
struct TextBuffer {
  static constexpr int kSize = 1024;
  char text[kSize];
  int length = 0;
};

// Per-type operations, one descriptor per type code.
struct TypeDesc {
  uint8_t code;
  char name[15];
  int32_t promotion;
  void (*init)(Value* v);
  void (*copy)(const Value* src, Value* dst);
  void (*free)(Value* v);
  int (*ne)(const Value* a, const Value* b);
  void (*print)(const Value* v, FormatSpec spec, TextBuffer* out);
  void (*set)(Value* v, const void* raw);
};

// The descriptor table, indexed by type code.
extern const TypeDesc kTypeDescs[kTypeCount];

// The descriptor of a type code.
inline const TypeDesc& GetTypeDesc(ValueType t) { return kTypeDescs[TypeIndex(t)]; }

// The type's name ("Integer", "!!!!" …).
inline const char* TypeName(ValueType t) { return kTypeDescs[TypeIndex(t)].name; }

// Case-insensitive search of the names of codes 1–24; Undefined when none matches.
ValueType TypeByName(const char* name);

// Raw host data for ValueSet of the object-carrying types: pointer plus u32
// (…Ref, BtFileInst, ArrayInst, TxtFileInst, DbfFileInst); StrucInst takes
// `handle` and `flag` instead.
struct HandleRaw {
  void* object;
  uint32_t aux;
  uint32_t handle;
  uint8_t flag;
};

namespace detail {
// Copies a value as two 8-byte words. Handlers store results as whole
// 8-byte words too, so that a value written by one operation and copied by
// the next is read back from the store buffer instead of stalling on a
// load wider than the store (a 16-byte copy right after an 8-byte payload
// store cannot be forwarded).
inline void CopyRaw(Value* dst, const Value* src) {
  uint64_t head, payload;
  std::memcpy(&head, src, 8);
  std::memcpy(&payload, reinterpret_cast<const char*>(src) + 8, 8);
#if defined(__GNUC__)
  // Keeps the compiler from fusing the two loads into one 16-byte load.
  asm("" : "+r"(head), "+r"(payload));
#endif
  std::memcpy(static_cast<void*>(dst), &head, 8);
  std::memcpy(reinterpret_cast<char*>(dst) + 8, &payload, 8);
}

// Types whose values own something that copy and free must look after.
constexpr uint32_t kOwningMask =
    (1u << TypeIndex(ValueType::String)) | (1u << TypeIndex(ValueType::Object)) |
    (1u << TypeIndex(ValueType::BtFileInst)) | (1u << TypeIndex(ValueType::StrucInst)) |
    (1u << TypeIndex(ValueType::ArrayInst)) | (1u << TypeIndex(ValueType::ArrayRef)) |
    (1u << TypeIndex(ValueType::TxtFileInst)) |
    (1u << TypeIndex(ValueType::DbfFileInst));
void FreeOwned(Value* v);
void CopyOwned(const Value* src, Value* dst);
}  // namespace detail

// Whether freeing or copying a value of this type does more than move bytes.
inline bool IsOwningType(ValueType t) { return (detail::kOwningMask >> TypeIndex(t)) & 1u; }

namespace detail {
// Header in front of the characters of a string block.
struct StringHeader {
  uint32_t refs;
  uint32_t length;
};
inline StringHeader* HeaderOf(const char* s) {
  return reinterpret_cast<StringHeader*>(const_cast<char*>(s)) - 1;
}
void FreeStringBlock(StringHeader* h);

// Releases what an owning value holds; strings inline, the rest through
// their type's free.
inline void ReleaseOwned(Value* v) {
  if (v->type == ValueType::String) {
    if (v->s) {
      StringHeader* h = HeaderOf(v->s);
      if (--h->refs == 0) FreeStringBlock(h);
    }
    return;
  }
  FreeOwned(v);
}
}  // namespace detail

// Sets the type and clears the payload; does not free what v held before.
void ValueInit(Value* v, ValueType type);

// Sets the type and fills the payload from raw host data (see TypeDesc
// set): numbers, dates and times are copied from *raw, String copies the
// NUL-terminated text at raw into a new block, Object, ProcRef and MemAddr
// store raw itself, handle types read a HandleRaw. Does not free v first.
void ValueSet(Value* v, ValueType type, const void* raw);

// Releases what v holds; v is Undefined afterwards. v is cleared before the
// release, which may run code (a destructor) that reads or writes v.
inline void ValueFree(Value* v) {
  if (!IsOwningType(v->type)) {
    *v = Value{};
    return;
  }
  Value old;
  detail::CopyRaw(&old, v);
  *v = Value{};
  detail::ReleaseOwned(&old);
}

// Frees dst, then makes it a copy of src (a string or object gains a
// reference). Copying a value that owns a handle (…Inst) leaves dst
// Undefined: one object has one owner.
inline void ValueCopy(const Value* src, Value* dst) {
  if (src == dst) return;
  if (IsOwningType(src->type)) {
    if (src->type != ValueType::String) {
      detail::CopyOwned(src, dst);
      return;
    }
    // Take the new reference first: dst may hold the same block.
    if (src->s) ++detail::HeaderOf(src->s)->refs;
  }
  if (IsOwningType(dst->type)) {
    // The new value is in place before the old one's release runs any code.
    Value old;
    detail::CopyRaw(&old, dst);
    detail::CopyRaw(dst, src);
    detail::ReleaseOwned(&old);
    return;
  }
  detail::CopyRaw(dst, src);
}

// Frees dst, moves src into it; src is Undefined afterwards (ownership moves).
// As with ValueCopy, dst holds the new value when the old one is released.
inline void ValueMove(Value* src, Value* dst) {
  if (src == dst) return;
  if (IsOwningType(dst->type)) {
    Value old;
    detail::CopyRaw(&old, dst);
    detail::CopyRaw(dst, src);
    *src = Value{};
    detail::ReleaseOwned(&old);
    return;
  }
  detail::CopyRaw(dst, src);
  *src = Value{};
}

// Moves src into a dst known to hold nothing; src is Undefined afterwards.
inline void ValueMoveRaw(Value* src, Value* dst) {
  detail::CopyRaw(dst, src);
  *src = Value{};
}

// 1 when the types differ, else the type's inequality (nonzero: differ).
int ValueNotEqual(const Value* a, const Value* b);

// Converts v in place to target by the implicit conversion table. True when
// v already had the type or a conversion ran; false (v unchanged) otherwise.
bool ConvertValue(Value* v, ValueType target);

// Whether the conversion table has an entry target ← source.
bool CanConvert(ValueType source, ValueType target);

// Object values stop (false) or resume (true) releasing their reference on
// free; used while the code behind extension objects is being unloaded.
void SetObjectRelease(bool release);

// ---- Strings ---------------------------------------------------------------

// The longest text a String may hold: every length and position within a
// text fits an Integer (a longer block is never made). Making one longer
// throws NoMemoryForText, as does a block that cannot be allocated; the
// executor reports both as running out of memory.
inline constexpr size_t kMaxStringLength = 0x7FFFFFFF;

// Thrown when a String block of `length` characters cannot be made.
struct NoMemoryForText : std::bad_alloc {
  size_t length;
  explicit NoMemoryForText(size_t n) : length(n) {}
  const char* what() const noexcept override { return "no memory for a text"; }
};

// Makes v (whose old content is not freed) a String holding a new block
// with a copy of the text.
void ValueSetString(Value* v, std::string_view text);

// Makes v (old content not freed) a String with a new block of `length`
// characters (NUL-terminated, contents unset) and returns them for filling;
// fill them before the value is copied.
char* ValueNewString(Value* v, size_t length);

// Length of a String value's text; 0 when it holds no block.
inline size_t StringLength(const Value& v) { return v.s ? detail::HeaderOf(v.s)->length : 0; }

// The text of a String value; empty when it holds no block.
inline std::string_view StringView(const Value& v) {
  return v.s ? std::string_view(v.s, detail::HeaderOf(v.s)->length) : std::string_view();
}

// The text as a C string; "" when the value holds no block.
inline const char* StringText(const Value& v) { return v.s ? v.s : ""; }

// Reference count of a String value's block (0 without a block); for tests.
inline uint32_t StringRefCount(const Value& v) { return v.s ? detail::HeaderOf(v.s)->refs : 0; }

// ---- Whole-word stores -------------------------------------------------------------

// Sets the first word (type, flag, ext, aux) in one store.
inline void StoreHead(Value* v, ValueType type, uint16_t ext = 0) {
  uint64_t head = static_cast<uint64_t>(type) | static_cast<uint64_t>(ext) << 16;
  std::memcpy(static_cast<void*>(v), &head, 8);
}

// Stores a 32-bit payload (Integer, Date, Time) as the whole payload word.
inline void StorePayload32(Value* v, uint32_t x) { v->bits = x; }

// ---- 80-bit reals -------------------------------------------------------------

static_assert(sizeof(long double) >= 10 && std::numeric_limits<long double>::digits == 64,
              "MoneyL and DoubleL need the x87 80-bit extended real");

// The MoneyL/DoubleL payload as a long double.
inline long double ExtendedOf(const Value& v) {
  long double r = 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(&r);
  std::memcpy(p, &v.bits, 8);
  std::memcpy(p + 8, &v.ext, 2);
  return r;
}

// Makes v a MoneyL or DoubleL holding x, both words stored whole.
inline void StoreExtended(Value* v, ValueType type, long double x) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&x);
  uint16_t ext;
  std::memcpy(&ext, p + 8, 2);
  StoreHead(v, type, ext);
  std::memcpy(&v->bits, p, 8);
}

// Stores x as the MoneyL/DoubleL payload, keeping the type.
inline void StoreExtended(Value* v, long double x) { StoreExtended(v, v->type, x); }

// ---- Makers for plain values ---------------------------------------------------

inline Value MakeInteger(int32_t x) {
  Value v;
  v.type = ValueType::Integer;
  v.i = x;
  return v;
}

// Money from a count of hundredths.
inline Value MakeMoney(double hundredths) {
  Value v;
  v.type = ValueType::Money;
  v.d = hundredths;
  return v;
}

inline Value MakeDouble(double x) {
  Value v;
  v.type = ValueType::Double;
  v.d = x;
  return v;
}

// MoneyL from a count of hundredths.
inline Value MakeMoneyL(long double hundredths) {
  Value v;
  StoreExtended(&v, ValueType::MoneyL, hundredths);
  return v;
}

inline Value MakeDoubleL(long double x) {
  Value v;
  StoreExtended(&v, ValueType::DoubleL, x);
  return v;
}

inline Value MakeBool(bool x) {
  Value v;
  v.type = ValueType::Bool;
  v.b = x ? 1 : 0;
  return v;
}

inline Value MakeDate(int day, int month, int year) {
  Value v;
  v.type = ValueType::Date;
  v.date = DateValue{static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint16_t>(year)};
  return v;
}

inline Value MakeTime(int hours, int minutes, int seconds, int hundredths) {
  Value v;
  v.type = ValueType::Time;
  v.time = TimeValue{static_cast<uint8_t>(hundredths), static_cast<uint8_t>(seconds),
                     static_cast<uint8_t>(minutes), static_cast<uint8_t>(hours)};
  return v;
}

inline Value MakeDateTime(DateValue date, TimeValue time) {
  Value v;
  v.type = ValueType::DateTime;
  v.dt = DateTimeValue{date, time};
  return v;
}

// A String value owning a new block; the caller frees it.
inline Value MakeString(std::string_view text) {
  Value v;
  ValueSetString(&v, text);
  return v;
}

// ---- Dates and times -------------------------------------------------------------

// Sort key of a Date: its four bytes as a signed 32-bit integer.
inline int32_t DateKey(DateValue d) {
  int32_t k;
  std::memcpy(&k, &d, 4);
  return k;
}

// Sort key of a Time: its four bytes as a signed 32-bit integer.
inline int32_t TimeKey(TimeValue t) {
  int32_t k;
  std::memcpy(&k, &t, 4);
  return k;
}

// Day number in the proleptic Gregorian calendar, 1 January of year 1 being
// day 1; the empty date is 0. Days and months beyond their range carry over.
int32_t DateToDayNumber(DateValue d);

// The date of a day number; 0 and below give the empty date.
DateValue DateFromDayNumber(int32_t n);

// Hundredths of a second since midnight.
inline int32_t TimeToHundredths(TimeValue t) {
  return t.hours * 360000 + t.minutes * 6000 + t.seconds * 100 + t.hundredths;
}

// The time of a count of hundredths, taken modulo one day.
TimeValue TimeFromHundredths(int64_t n);

}  // namespace vel
