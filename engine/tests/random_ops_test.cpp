// Random sequences of operations on files of random key layouts. Every
// buffer is exactly as long as the length passed with it, so the sanitizer
// build catches any write past it; after each sequence the file must still
// be consistent (every record has exactly its key entries).
#include <gtest/gtest.h>

#include <random>

#include "engine/inspect.h"
#include "engine/tests/test_util.h"

namespace vel::engine::test {
namespace {

// One random file: its creation block, its record length (the length most operations offer) and
// its key count (the range most key numbers are drawn from).
struct Layout {
  std::string block;
  int record_length;
  int keys;
};

// Every draw comes from the caller's rng, so a seed always gives the same layout and then the same
// operations after it. Records are 40 to 99 bytes, with 1 to 3 keys of 1 to 3 segments.
Layout RandomLayout(std::mt19937& rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  struct TypeSize {
    uint8_t type;
    uint16_t sizes[4];
  };
  // Each type offers four lengths to draw from; a length listed twice is drawn twice as often.
  const TypeSize types[] = {{kTypeString, {1, 3, 8, 20}},  {kTypeInteger, {1, 2, 4, 8}}, {kTypeFloat, {4, 8, 4, 8}},
                            {kTypeDate, {4, 4, 4, 4}},     {kTypeTime, {4, 4, 4, 4}},    {kTypeMoney, {8, 8, 8, 8}},
                            {kTypeLstring, {4, 9, 12, 20}}, {kTypeZstring, {4, 9, 12, 20}}, {kTypeUnbin, {1, 2, 4, 8}},
                            {kTypeAutoinc, {2, 4, 2, 4}},  {kTypeNumeric, {3, 5, 8, 8}},  {kTypeDecimal, {3, 5, 8, 8}},
                            {kTypeBfloat, {4, 8, 4, 8}},   {kTypeLogical, {1, 2, 1, 2}}};
  Layout layout;
  layout.record_length = 40 + pick(60);
  layout.keys = 1 + pick(3);
  std::vector<std::vector<Seg>> keys;
  bool acs = false;
  for (int k = 0; k < layout.keys; ++k) {
    std::vector<Seg> segs;
    int count = 1 + pick(3);
    for (int s = 0; s < count; ++s) {
      const TypeSize& t = types[pick(sizeof types / sizeof *types)];
      if (t.type == kTypeAutoinc && (k > 0 || s > 0)) continue;  // AUTOINC stands alone
      Seg g{};
      g.type = t.type;
      g.len = t.sizes[pick(4)];
      // pick(record_length - len) keeps the segment inside the record: with 40 bytes and len 20,
      // pos runs 1..20 and the last byte is at most 39. Segments may overlap.
      g.pos = uint16_t(1 + pick(layout.record_length - g.len));
      g.flags = kKeyExtended;
      if (t.type != kTypeAutoinc && pick(2)) g.flags |= kKeyDuplicates;
      if (pick(2)) g.flags |= kKeyModifiable;
      if (pick(4) == 0) g.flags |= kKeyDescending;
      if (t.type == kTypeString && pick(3) == 0) {
        g.flags |= kKeyAlternate;
        acs = true;
      }
      if (s == 0 && t.type != kTypeAutoinc && pick(5) == 0) g.flags |= pick(2) ? kKeyNullAll : kKeyNullAny;
      segs.push_back(g);
    }
    // All of a key's draws may be skipped AUTOINC segments (always so when key 1 draws AUTOINC
    // each time); that key then falls back to a 4-byte duplicate integer at position 1.
    if (segs.empty()) segs.push_back({1, 4, kKeyExtended | kKeyDuplicates, kTypeInteger});
    // Null flags and duplicates must agree across the segments of one key.
    for (auto& g : segs) {
      // Only the first segment's draws of these four flags count; descending and alternate stay
      // per segment.
      g.flags = uint16_t((g.flags & ~(kKeyDuplicates | kKeyModifiable | kKeyNullAll | kKeyNullAny)) |
                         (segs[0].flags & (kKeyDuplicates | kKeyModifiable | kKeyNullAll | kKeyNullAny)));
    }
    keys.push_back(segs);
  }
  // One file in four is variable-length. The alternate sequence is appended only when some string
  // segment drew kKeyAlternate.
  layout.block = Block(uint16_t(layout.record_length), pick(4) == 0 ? kFileVariable : 0, keys, acs);
  return layout;
}

TEST(RandomOperations, FilesStayConsistentAndBuffersAreRespected) {
  // Insert is listed three times so that records pile up for the reads, updates and deletes to
  // find.
  static const uint16_t kOps[] = {kOpInsert, kOpInsert, kOpInsert, kOpUpdate, kOpDelete, kOpGetEqual,
                                  kOpGetNext, kOpGetPrevious, kOpGetGreater, kOpGetGreaterOrEqual, kOpGetLess,
                                  kOpGetLessOrEqual, kOpGetFirst, kOpGetLast, kOpStat, kOpGetPosition,
                                  kOpGetDirect, kOpStepNext, kOpStepFirst, kOpStepLast, kOpStepPrevious,
                                  kOpUnlock, kOpGetKeyBias + kOpGetNext, kOpGetKeyBias + kOpGetFirst,
                                  kOpGetKeyBias + kOpGetEqual, kOpUpdateChunk, kOpBeginTransaction,
                                  kOpEndTransaction, kOpAbortTransaction, 99};
  TempDir dir;
  int filesMade = 0, succeeded = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    Layout layout = RandomLayout(rng);
    std::string path = dir.File("r" + std::to_string(seed) + ".dat");
    // The engine may refuse a random layout; such seeds are skipped, and the check on filesMade
    // below keeps that from hiding a broken test.
    if (CreateFile(path, layout.block) != kStatusOk) continue;
    ++filesMade;
    File f;
    ASSERT_EQ(f.Open(path), kStatusOk) << seed;
    for (int i = 0; i < 150; ++i) {
      uint16_t op = kOps[pick(sizeof kOps / sizeof *kOps)];
      // One call in six offers any length from 0 to 299; the rest offer the record length, a third
      // of them with up to 39 bytes more. The buffer is exactly that long (at least 1 byte).
      uint32_t length = pick(6) == 0 ? uint32_t(pick(300)) : uint32_t(layout.record_length + (pick(3) == 0 ? pick(40) : 0));
      std::vector<uint8_t> data(std::max<uint32_t>(length, 1));
      // Mostly 'a' to 'c', so keys often collide and duplicates, matches and refusals happen; one
      // byte in four is random.
      for (auto& b : data) b = pick(4) ? uint8_t('a' + pick(3)) : uint8_t(rng());
      // These operations read an address from the first four bytes; 0 to 39 keeps it small, so
      // some name records inserted earlier in the sequence.
      if (op == kOpGetDirect || op == kOpUpdateChunk) {
        uint32_t address = uint32_t(pick(40));
        if (data.size() >= 4) std::memcpy(data.data(), &address, 4);
      }
      // Usually 255, one call in five any length; the key buffer is exactly that long (at least 1
      // byte).
      uint8_t key_length = uint8_t(pick(5) == 0 ? pick(256) : 255);
      std::vector<uint8_t> key(std::max<int>(key_length, 1));
      for (auto& b : key) b = uint8_t('a' + pick(3));
      // One call in eight uses -3 to 3, which may name no key of the file.
      int8_t key_number = int8_t(pick(8) == 0 ? pick(7) - 3 : pick(layout.keys));
      uint32_t passed = length;
      int16_t status = BtrCall(op, f.pos, data.data(), &length, key.data(), key_length, key_number);
      if (status == kStatusOk) ++succeeded;
      // The engine may shorten the length it answers but must never claim more than the buffer
      // holds.
      EXPECT_LE(length, passed) << "op " << op << " seed " << seed;
    }
    uint32_t none = 0;
    // A random begin may have left a transaction open; aborting it lets Close and CheckFile see
    // only committed state. Its status is ignored because usually no transaction is open.
    BtrCall(kOpAbortTransaction, f.pos, nullptr, &none, nullptr, 0, 0);
    f.Close();
    EXPECT_EQ(CheckFile(path), "") << "seed " << seed;
  }
  RecordProperty("files", filesMade);
  RecordProperty("succeeded", succeeded);
  // These floors show the draws did real work: at least half the seeds made a file, and at least
  // 500 calls succeeded.
  EXPECT_GE(filesMade, 12);
  EXPECT_GE(succeeded, 500);
}

}  // namespace
}  // namespace vel::engine::test
