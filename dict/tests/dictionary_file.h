// An empty dictionary file made byte by byte from its creation block, for
// tests outside the dictionary library that need one to open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dict/btrv_file.h"

namespace vel::dict::test {

// 87-byte records, 2048-byte pages, file flags 8 and the dictionary's three keys.
inline void MakeDictionaryFile(const std::string& path) {
  uint8_t block[16 + 6 * 16] = {};
  auto put16 = [](uint8_t* p, int v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); };
  put16(block, 87);
  put16(block + 2, 2048);
  put16(block + 4, 3);
  put16(block + 10, 8);
  struct Seg { int pos, len, flags, type; } segs[] = {
      {1, 4, 0x100, 15}, {5, 1, 0x113, 0}, {6, 13, 0x103, 11}, {6, 4, 0x113, 1}, {5, 1, 0x113, 0}, {10, 2, 0x103, 1}};
  for (int i = 0; i < 6; ++i) {
    uint8_t* k = block + 16 + 16 * i;
    put16(k, segs[i].pos);
    put16(k + 2, segs[i].len);
    put16(k + 4, segs[i].flags);
    k[10] = uint8_t(segs[i].type);
  }
  ASSERT_EQ(BtrvFile::Create(path, block, sizeof block), 0);
}

}  // namespace vel::dict::test
