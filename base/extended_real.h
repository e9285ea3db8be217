// The 10-byte x87 extended real that record fields and field values use for
// long doubles (LDMON, LDMONR, LDOUBLE): 64-bit mantissa with its explicit
// integer bit, 15-bit exponent and the sign, little-endian.
#pragma once

#include <cstddef>

namespace vel {

constexpr size_t kExtendedSize = 10;

// Reads the 10 bytes at `p` (no alignment needed).
long double ReadExtended(const void* p);
// Writes exactly 10 bytes at `p`.
void WriteExtended(void* p, long double x);

}  // namespace vel
