// Helpers shared by the value tests.
#pragma once

#include <string>

#include "base/codepage.h"
#include "lang/value.h"
#include "lang/value_format.h"

namespace vel::test {

// A value that frees itself.
struct Held {
  Value v;
  Held() = default;
  explicit Held(const Value& x) : v(x) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { ValueFree(&v); }
  Value* operator->() { return &v; }
  Value* get() { return &v; }
};

// Print text of a value.
inline std::string Print(const Value& v, int width = 0, int precision = -1, uint32_t flags = 0) {
  TextBuffer buf;
  ValuePrint(&v, FormatSpec{width, precision, flags}, &buf);
  return std::string(buf.text, buf.length);
}

// CP866 bytes of a UTF-8 literal.
inline std::string Cp(const char* utf8) { return Utf8ToCp866(utf8); }

}  // namespace vel::test
