// The build-information record and the version text.
#pragma once

#include <cstdint>
#include <string>

namespace vel::app {

// Build information, 146 bytes, little-endian:
//
//   OFFSET SIZE  FIELD
//        0   18  marker "VEL_BUILD_VERINFO" with its terminating zero
//       18    2  build number (71)
//       20    2  major version (6)
//       22    2  minor version (18)
//       24   60  product title, zero-terminated, CP866
//       84   58  copyright line, zero-terminated, CP866
//      142    2  1 when the version has a fourth part, else 0
//      144    2  fourth part of the version
#pragma pack(push, 1)
struct BuildInfo {
  char marker[18];
  uint16_t build;
  uint16_t major;
  uint16_t minor;
  char title[60];
  char copyright[58];
  uint16_t hasFourth;
  uint16_t fourth;
};
#pragma pack(pop)
static_assert(sizeof(BuildInfo) == 146, "the record is a fixed binary layout");

// Copies the constant template into the working record and fills in the
// product title and copyright text.
void BuildInfoInit();
// The working record (all code reads it through here).
BuildInfo& WorkingBuildInfo();
// "6.18.071" or, with a fourth part, "6.18.071.0".
std::string FormatVersion(const BuildInfo& info);
// The product title and copyright texts (CP866).
const std::string& ProductTitle();
const std::string& CopyrightText();

}  // namespace vel::app
