// Printing of values: each type's text form, then FormatField applies the
// width, alignment, grouping and overflow rules of a FormatSpec.
//
// Defaults: when a format carries no flags, numbers, dates and times are
// right-aligned with star overflow; texts and object descriptions are cut
// at the width. Undefined, owned handles, objects and procedure references
// always cut at the width.
#pragma once

#include <cstddef>

#include "lang/value.h"

namespace vel {

// Writes v's text form into out (overwriting it) and applies FormatField;
// returns the text length.
int ValuePrint(const Value* v, const FormatSpec& spec, TextBuffer* out);

// Prints with the given width, precision and flags and copies at most
// size-1 characters into out, NUL-terminated; returns the copied length.
size_t ValueToString(const Value* v, int width, int precision, uint32_t flags, char* out, size_t size);

// Applies width, flags (grouping, overflow, alignment, blank zero) to the
// text already in buf; type is handed to the host reformatting hook.
void FormatField(TextBuffer* buf, int width, uint32_t flags, ValueType type);

// Precision of Double/DoubleL printing when a format has -1; starts at 4.
int DefaultPrecision();
void SetDefaultPrecision(int precision);

// The host's reformatting of texts printed with the `f` flag: receives the
// text and its length, may change both (at most TextBuffer::kSize-1).
using HostFormatHook = void (*)(char* text, int* length, ValueType type, void* context);

// Installs the host reformatting (null: the `f` flag changes nothing).
void SetHostFormatHook(HostFormatHook hook, void* context);
// The installed hook and its context (to restore them later).
HostFormatHook GetHostFormatHook(void** context);

}  // namespace vel
