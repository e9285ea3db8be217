#include "lang/value.h"

namespace vel {
bool ConvertValue(Value* v, ValueType target) { return v->type == target; }
bool CanConvert(ValueType source, ValueType target) { return source == target; }
}  // namespace vel
