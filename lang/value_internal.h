// Internals shared by the value layer's source files.
#pragma once

#include <locale.h>

#include <string_view>

#include "lang/value.h"
#include "lang/value_hooks.h"

namespace vel::detail {

// Installed hooks (value.cpp).
const ObjectHooks& Objects();
const HandleHooks& Handles(ValueType type);
const char* ProcName(const void* symbol);

// Print operations of the type descriptors (value_format.cpp).
void PrintUndefined(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintInteger(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintMoney(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintDouble(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintMoneyL(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintDoubleL(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintString(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintBool(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintDate(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintTime(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintDateTime(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintHandleRef(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintObject(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintProcRef(const Value* v, FormatSpec spec, TextBuffer* out);
void PrintMemAddr(const Value* v, FormatSpec spec, TextBuffer* out);

// The "C" locale, for reading and writing numbers whatever the process locale.
locale_t CLocale();

// Decimal prefix of a text (blanks, sign, digits, point, exponent); 0 when none.
template <typename T>
T ParseDecimal(std::string_view text);

// Decimal integer prefix of a text, clamped to the 32-bit range; 0 when none.
int32_t ParseInteger(std::string_view text);

// Money text as a count of hundredths: two fraction digits kept, the rest dropped.
long double ParseMoney(std::string_view text);

// Byte comparison of two String values; a value without a block reads as "".
int CompareStrings(const Value* a, const Value* b);

}  // namespace vel::detail
