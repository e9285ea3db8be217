#include "app/build_info.h"

#include <cstdio>
#include <cstring>

#include "base/codepage.h"

namespace vel::app {
namespace {

// The template kept in constant data: marker and numbers, texts empty.
constexpr BuildInfo kTemplate = {"VEL_BUILD_VERINFO", 71, 6, 18, {}, {}, 1, 0};

// The working record: BuildInfoInit overwrites it, and WorkingBuildInfo hands it out by reference.
BuildInfo g_info;

// Clears the whole field and then copies at most size - 1 bytes, so the last byte stays zero and a
// longer text is cut short.
void CopyField(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

const std::string& ProductTitle() {
  static const std::string text = Utf8ToCp866(" Система поддержки Btrieve-файлов VEL32 ");
  return text;
}

const std::string& CopyrightText() {
  static const std::string text = Utf8ToCp866(" (c) Разработчики Vel, 1993-2026 ");
  return text;
}

void BuildInfoInit() {
  g_info = kTemplate;
  CopyField(g_info.title, sizeof g_info.title, ProductTitle());
  CopyField(g_info.copyright, sizeof g_info.copyright, CopyrightText());
}

BuildInfo& WorkingBuildInfo() { return g_info; }

// Prints major, minor and build in that order, with minor padded to two digits and build to three;
// 6, 18, 71 gives "6.18.071".
std::string FormatVersion(const BuildInfo& info) {
  char buf[48];
  // Only a flag of exactly 1 adds the fourth part; any other value prints three parts.
  if (info.hasFourth == 1)
    std::snprintf(buf, sizeof buf, "%hu.%02hu.%03hu.%hu", info.major, info.minor, info.build, info.fourth);
  else
    std::snprintf(buf, sizeof buf, "%hu.%02hu.%03hu", info.major, info.minor, info.build);
  return buf;
}

}  // namespace vel::app
