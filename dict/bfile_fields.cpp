// Bound record files: fields by index and name, bindings to program variables.
#include <cstring>
#include <new>

#include "dict/bfile.h"

namespace vel::dict {

namespace {

// Bytes a value of `type` given by a caller takes when it names no length.
uint32_t ValueLength(const void* value, int type, uint32_t length) {
  // An explicit length wins; the text "abc" counts as 4 bytes with its terminator, and other types
  // use the type width.
  if (length != 0) return length;
  if (IsTextType(type)) return uint32_t(std::strlen(static_cast<const char*>(value)) + 1);
  return FieldTypeWidth(type);
}

}  // namespace

TextRecode Bfile::ToVariable() const {
  // Code page 1 turns field text into ANSI and code page 2 into OEM; ToField does the reverse.
  switch (context_->code_page) {
    case 1: return TextRecode::kToAnsi;
    case 2: return TextRecode::kToOem;
    default: return TextRecode::kNone;
  }
}

TextRecode Bfile::ToField() const {
  switch (context_->code_page) {
    case 1: return TextRecode::kToOem;
    case 2: return TextRecode::kToAnsi;
    default: return TextRecode::kNone;
  }
}

bool Bfile::FieldFits(int index) {
  const DbkField& field = desc_->fields[index];
  // The 64-bit sum cannot overflow; offset 1120 with size 8 fails in a 1124-byte buffer.
  if (field.offset >= 0 && field.size >= 0 && uint64_t(field.offset) + uint64_t(field.size) <= record_capacity())
    return true;
  dbkReportError(context_, kDbkMismatch, {1, 0, path_.c_str()});
  return false;
}

int Bfile::FieldIndex(std::string_view name) {
  // Without a description every name fails and is reported.
  int index = desc_ ? StrucFieldIndex(desc_, name) : -1;
  if (index < 0) {
    std::string text(name);
    dbkReportError(context_, kDbkFieldName, {0, 0, text.c_str()});
  }
  return index;
}

int Bfile::FieldType(int index) const {
  if (!desc_ || index < 0 || index >= desc_->field_count) return -1;
  return desc_->fields[index].type;
}

int Bfile::FieldSize(int index, bool text_length) const {
  if (!desc_ || index < 0 || index >= desc_->field_count) return -1;
  const DbkField& field = desc_->fields[index];
  // strnlen stops at the field size, so a 20-byte field holding "abc" gives 4, and a full,
  // unterminated field gives 21.
  if (text_length && IsTextType(field.type) && field.offset >= 0 &&
      uint64_t(field.offset) + uint64_t(field.size) <= record_capacity()) {
    const char* text = reinterpret_cast<const char*>(record() + field.offset);
    return int(strnlen(text, size_t(field.size)) + 1);
  }
  return field.size;
}

const char* Bfile::FieldName(int index) const {
  return desc_ ? StrucFieldName(desc_, index) : "Bad field";
}

const char* Bfile::FieldComment(int index) const { return desc_ ? StrucFieldComment(desc_, index) : nullptr; }

int Bfile::GetField(int index, void* out, int type, uint32_t length) {
  int field_type = FieldType(index);
  if (field_type < 0) return -1;
  // The conversion is checked before the field's bounds, so an unknown pair reports a conversion
  // error even for a field that does not fit.
  FieldConvertFn fn = FieldConversion(field_type, type);
  if (!fn) {
    dbkReportError(context_, kDbkConversion, {index, 0, ""});
    return -1;
  }
  if (!FieldFits(index)) return -1;
  const DbkField& field = desc_->fields[index];
  // A length of 0 means the width of the caller's type.
  fn(record() + field.offset, uint32_t(field.size), out, length ? length : FieldTypeWidth(type), ToVariable());
  return field_type;
}

int Bfile::PutField(int index, const void* value, int type, uint32_t length) {
  int field_type = FieldType(index);
  if (field_type < 0) return -1;
  // PutField converts in the direction opposite to GetField: caller type to field type.
  FieldConvertFn fn = FieldConversion(type, field_type);
  if (!fn) {
    dbkReportError(context_, kDbkConversion, {index, 0, ""});
    return -1;
  }
  if (!FieldFits(index)) return -1;
  const DbkField& field = desc_->fields[index];
  fn(value, ValueLength(value, type, length), record() + field.offset, uint32_t(field.size), ToField());
  return field_type;
}

int Bfile::GetField(std::string_view name, void* out, int type, uint32_t length) {
  int index = FieldIndex(name);
  return index < 0 ? -1 : GetField(index, out, type, length);
}

int Bfile::PutField(std::string_view name, const void* value, int type, uint32_t length) {
  int index = FieldIndex(name);
  return index < 0 ? -1 : PutField(index, value, type, length);
}

BfileBinding* Bfile::BindField(std::string_view name, void* variable, int type, uint32_t length) {
  int index = FieldIndex(name);
  if (index < 0) return nullptr;
  const DbkField& field = desc_->fields[index];
  BfileBinding b;
  // A binding needs both directions, since searches and writes store it and reads load it.
  b.to_variable = FieldConversion(field.type, type);
  b.to_field = FieldConversion(type, field.type);
  if (!b.to_variable || !b.to_field) {
    std::string text(name);
    dbkReportError(context_, kDbkConversion, {-1, 0, text.c_str()});
    return nullptr;
  }
  if (!FieldFits(index)) return nullptr;
  b.field = index;
  b.field_at = record() + field.offset;
  b.field_size = uint32_t(field.size);
  b.variable = variable;
  // A length of 0 means the width of the caller's type, as in GetField.
  b.variable_length = length ? length : FieldTypeWidth(type);
  try {
    bindings_.push_back(b);
  } catch (const std::bad_alloc&) {
    dbkReportError(context_, kDbkNoMemory, {0, 0, "BfileBindField"});
    return nullptr;
  }
  // The deque keeps earlier returned bindings at their addresses when more are added.
  return &bindings_.back();
}

void Bfile::UnbindAll() { bindings_.clear(); }

void Bfile::WriteBindings() {
  if (bindings_.empty()) return;
  TextRecode recode = ToField();
  // Every binding is converted with the field-side recode, in the order it was bound.
  for (const BfileBinding& b : bindings_) b.to_field(b.variable, b.variable_length, b.field_at, b.field_size, recode);
}

void Bfile::ReadBindings() {
  if (bindings_.empty()) return;
  TextRecode recode = ToVariable();
  for (const BfileBinding& b : bindings_)
    b.to_variable(b.field_at, b.field_size, b.variable, b.variable_length, recode);
}

}  // namespace vel::dict
