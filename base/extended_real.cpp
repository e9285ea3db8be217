/*
 * Copies the ten bytes of an x87 extended real between memory and a long double with memcpy, so
 * record bytes need no alignment and no bytes beyond the ten are read or written.
 */
#include "base/extended_real.h"

#include <cstring>
#include <limits>

namespace vel {

static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= kExtendedSize,
              "the 10-byte reals of records need the x87 extended real");

long double ReadExtended(const void* p) {
  long double x = 0;
  std::memcpy(&x, p, kExtendedSize);
  return x;
}

void WriteExtended(void* p, long double x) { std::memcpy(p, &x, kExtendedSize); }

}  // namespace vel
