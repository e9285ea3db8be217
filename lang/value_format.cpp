#include "lang/value_format.h"

#include "lang/value_internal.h"

namespace vel::detail {
void PrintUndefined(const Value*, FormatSpec, TextBuffer* out) { out->text[0] = 0; out->length = 0; }
void PrintInteger(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintMoney(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintDouble(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintMoneyL(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintDoubleL(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintString(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintBool(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintDate(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintTime(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintDateTime(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintHandleRef(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintObject(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintProcRef(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
void PrintMemAddr(const Value* v, FormatSpec s, TextBuffer* o) { PrintUndefined(v, s, o); }
int CompareStrings(const Value* a, const Value* b) { return StringView(*a).compare(StringView(*b)); }
}  // namespace vel::detail
