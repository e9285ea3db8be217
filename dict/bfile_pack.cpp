// The block packer of variable parts: a leading byte 0 (the rest stored as
// it is) or 0xFF (the rest an LZW stream).
//
// The LZW stream: 9-bit codes packed most significant bit first; codes
// 0..255 are bytes, 256 clears the table, 257 ends the stream, new strings
// take 258 upward; when the next new code would be 512 the packer sends 256
// and starts a new table. After the end code three codes 0 push the last
// bits out. The packer finds strings in a 512-slot hash on (prefix, byte):
// slot (byte * 2) XOR prefix, the next slot on a collision.
#include <algorithm>
#include <cstring>
#include <new>

#include "dict/bfile.h"

namespace vel::dict {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstCode = 258;
constexpr uint32_t kCodeLimit = 512;
constexpr uint32_t kCodeBits = 9;
constexpr uint32_t kSlots = 512;
constexpr uint8_t kStored = 0;
constexpr uint8_t kPacked = 0xFF;

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  void Put(uint32_t code) {
    acc_ |= code << (32 - bits_ - kCodeBits);
    bits_ += kCodeBits;
    while (bits_ >= 8) {
      out_->push_back(uint8_t(acc_ >> 24));
      acc_ <<= 8;
      bits_ -= 8;
    }
  }

 private:
  std::vector<uint8_t>* out_;
  uint32_t acc_ = 0;
  uint32_t bits_ = 0;
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // False at the end of the data.
  bool Get(uint32_t* code) {
    while (bits_ < kCodeBits) {
      if (at_ >= size_) return false;
      acc_ |= uint32_t(data_[at_++]) << (24 - bits_);
      bits_ += 8;
    }
    *code = acc_ >> (32 - kCodeBits);
    acc_ <<= kCodeBits;
    bits_ -= kCodeBits;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint32_t acc_ = 0;
  uint32_t bits_ = 0;
};

// The packer's string table.
class Strings {
 public:
  Strings() { Clear(); }
  void Clear() {
    for (Slot& s : slots_) s.code = 0;
    next_ = kFirstCode;
  }
  // The code of prefix + byte, or 0 when it is not in the table.
  uint32_t Find(uint32_t prefix, uint8_t byte) const {
    for (uint32_t i = Start(prefix, byte);; i = (i + 1) % kSlots) {
      const Slot& s = slots_[i];
      if (s.code == 0) return 0;
      if (s.prefix == prefix && s.byte == byte) return s.code;
    }
  }
  // Adds prefix + byte; true when the table is full afterwards.
  bool Add(uint32_t prefix, uint8_t byte) {
    uint32_t i = Start(prefix, byte);
    while (slots_[i].code != 0) i = (i + 1) % kSlots;
    slots_[i] = {uint16_t(prefix), byte, uint16_t(next_++)};
    return next_ == kCodeLimit;
  }

 private:
  struct Slot {
    uint16_t prefix;
    uint8_t byte;
    uint16_t code;  // 0 = free
  };
  static uint32_t Start(uint32_t prefix, uint8_t byte) { return ((uint32_t(byte) * 2) ^ prefix) % kSlots; }
  Slot slots_[kSlots];
  uint32_t next_ = kFirstCode;
};

void Lzw(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  BitWriter writer(out);
  if (n > 0) {
    Strings table;
    uint32_t w = in[0];
    for (size_t i = 1; i < n; ++i) {
      uint32_t code = table.Find(w, in[i]);
      if (code != 0) {
        w = code;
        continue;
      }
      writer.Put(w);
      if (table.Add(w, in[i])) {
        writer.Put(kClear);
        table.Clear();
      }
      w = in[i];
    }
    writer.Put(w);
  }
  writer.Put(kEnd);
  for (int i = 0; i < 3; ++i) writer.Put(0);
}

// Decodes an LZW stream; false for a damaged one or one that would exceed `limit` bytes.
bool Unlzw(const uint8_t* in, size_t n, size_t limit, std::vector<uint8_t>* out) {
  uint16_t prefix[kCodeLimit];
  uint8_t last[kCodeLimit];
  uint8_t first[kCodeLimit];
  uint8_t text[kCodeLimit];
  uint32_t next = kFirstCode;
  int32_t previous = -1;
  BitReader reader(in, n);
  for (uint32_t code; reader.Get(&code);) {
    if (code == kEnd) return true;
    if (code == kClear) {
      next = kFirstCode;
      previous = -1;
      continue;
    }
    if (previous < 0) {
      if (code > 0xFF) return false;
      if (out->size() >= limit) return false;
      out->push_back(uint8_t(code));
      previous = int32_t(code);
      continue;
    }
    if (code > next) return false;
    // The string of the code, spelled backwards from its last byte.
    uint32_t length = 0;
    uint32_t c = code == next ? uint32_t(previous) : code;
    uint8_t start = c < 256 ? uint8_t(c) : first[c];
    if (code == next) text[length++] = start;  // previous string + its own first byte
    while (c >= kFirstCode) {
      text[length++] = last[c];
      c = prefix[c];
    }
    text[length++] = uint8_t(c);
    if (out->size() + length > limit) return false;
    for (uint32_t i = length; i-- > 0;) out->push_back(text[i]);
    if (next < kCodeLimit) {
      prefix[next] = uint16_t(previous);
      last[next] = start;
      first[next] = uint32_t(previous) < 256 ? uint8_t(previous) : first[previous];
      ++next;
    }
    previous = int32_t(code);
  }
  return false;  // no end code
}

}  // namespace

bool PackBytes(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  out->clear();
  try {
    out->push_back(kPacked);
    Lzw(data, size, out);
    if (out->size() - 1 >= size) {
      out->assign(1, kStored);
      out->insert(out->end(), data, data + size);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool UnpackBytes(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out) {
  out->clear();
  if (size == 0) return false;
  try {
    if (data[0] == kStored) {
      if (size - 1 > limit) return false;
      out->assign(data + 1, data + size);
      return true;
    }
    return data[0] == kPacked && Unlzw(data + 1, size - 1, limit, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int Bfile::PackVarPart() {
  std::vector<uint8_t> packed;
  uint32_t room = record_capacity() - fixed_length();
  if (!PackBytes(var_part(), var_length(), &packed) || packed.size() > room) return -1;
  std::memcpy(var_part(), packed.data(), packed.size());
  SetVarLength(uint32_t(packed.size()));
  return int(packed.size());
}

int Bfile::UnpackVarPart() {
  std::vector<uint8_t> plain;
  uint32_t room = record_capacity() - fixed_length();
  if (!UnpackBytes(var_part(), var_length(), room, &plain)) return -1;
  if (!plain.empty()) std::memcpy(var_part(), plain.data(), plain.size());
  SetVarLength(uint32_t(plain.size()));
  return int(plain.size());
}

}  // namespace vel::dict
