// libvelbtr.so from outside: loaded by name, driven through BTRCALL alone.
#include <dlfcn.h>

#include "engine/tests/test_util.h"
#include "engine/velbtr.h"

namespace vel::engine::test {
namespace {

TEST(SharedLibrary, CreatesWritesAndReadsThroughBtrcall) {
  void* lib = dlopen(VELBTR_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto call = reinterpret_cast<decltype(&BTRCALL)>(dlsym(lib, "BTRCALL"));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(dlsym(lib, "_ZN3vel6engine7BtrCallEtPvS1_PjS1_ha"), nullptr) << "only BTRCALL is exported";

  TempDir dir;
  // The name goes in the key buffer with its terminating NUL, and the length passed counts that
  // NUL.
  std::string path = dir.File("lib.dbt") + '\0';
  std::string block = Block(8, 0, {{{1, 4, kKeyExtended, kTypeAutoinc}}});
  uint32_t len = uint32_t(block.size());
  // Create takes the creation block in the data buffer, and its length in len.
  ASSERT_EQ(call(kOpCreate, nullptr, block.data(), &len, path.data(), uint8_t(path.size()), 0), 0);
  uint8_t pos[128] = {};
  len = 0;
  ASSERT_EQ(call(kOpOpen, pos, nullptr, &len, path.data(), uint8_t(path.size()), 0), 0);
  uint8_t key[4];
  // Each record holds 0 in its AUTOINC key; the key buffer answers the number given, 1, 2 and 3 in
  // turn.
  for (int i = 0; i < 3; ++i) {
    std::string rec = Le(0, 4) + "abcd";
    len = 8;
    ASSERT_EQ(call(kOpInsert, pos, rec.data(), &len, key, 4, 0), 0);
    EXPECT_EQ(Get32(key), uint32_t(i + 1));
  }
  std::string stat(64, '\0');
  len = 64;
  // 64 bytes are offered and Stat answers 32; the four bytes at offset 6 read 3, one for each
  // insert.
  ASSERT_EQ(call(kOpStat, pos, stat.data(), &len, key, 4, 0), 0);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(Get32(reinterpret_cast<uint8_t*>(stat.data()) + 6), 3u);
  std::string rec(8, '\0');
  len = 8;
  std::string two = Le(2, 4);
  ASSERT_EQ(call(kOpGetEqual, pos, rec.data(), &len, two.data(), 4, 0), 0);
  EXPECT_EQ(rec, Le(2, 4) + "abcd");
  len = 0;
  EXPECT_EQ(call(kOpClose, pos, nullptr, &len, nullptr, 0, 0), 0);
  // A second Close on the same position block answers not-open instead of closing again.
  EXPECT_EQ(call(kOpClose, pos, nullptr, &len, nullptr, 0, 0), kStatusNotOpen);
  dlclose(lib);
}

}  // namespace
}  // namespace vel::engine::test
