/*
 * Parses chunk descriptors into a ChunkRequest and applies one to a record held in a string.
 * ParseChunkDescriptor runs first; the pieces, flags and descriptor_size it fills drive
 * ReadChunks, which copies pieces out, and WriteChunks, which overwrites, appends, grows or
 * truncates. `start` and `end` carry the next-in-record offset between calls, with `end` getting
 * the offset after the last byte touched.
 */
#include "engine/chunk.h"

#include "engine/btrieve.h"
#include "engine/keys.h"

namespace vel::engine {

int ParseChunkDescriptor(const uint8_t* p, uint32_t length, ChunkRequest* out) {
  *out = ChunkRequest{};
  if (length < 8) return kStatusDataBufferLength;
  uint32_t sub = Get32(p);
  if (!(sub & kChunkRandom)) return kStatusBadDescriptor;  // pointer forms are not supported
  out->next_in_record = sub & kChunkNextInRecord;
  out->append = sub & kChunkAppend;
  uint32_t form = sub & ~(kChunkRandom | kChunkNextInRecord | kChunkAppend);
  // The truncate form is matched only after the next-in-record and append bits are masked off.
  if (form == (kChunkTruncate & ~kChunkRandom)) {
    out->truncate = true;
    out->truncate_at = Get32(p + 4);
    out->descriptor_size = 8;
    return kStatusOk;
  }
  if (form == 0) {
    uint32_t n = Get32(p + 4);
    if (n == 0) return kStatusBadDescriptor;
    // Dividing instead of multiplying keeps 12 * n from overflowing: length 32 allows (32 - 8) /
    // 12 = 2 pieces.
    if (n > (length - 8) / 12) return kStatusDataBufferLength;
    for (uint32_t i = 0; i < n; ++i)
      out->pieces.push_back({Get32(p + 8 + 12 * i), Get32(p + 12 + 12 * i)});
    out->descriptor_size = 8 + 12 * n;
    return kStatusOk;
  }
  if (form == (kChunkRectangle & ~kChunkRandom)) {
    if (length < 28) return kStatusDataBufferLength;
    uint32_t rows = Get32(p + 4), offset = Get32(p + 8), per_row = Get32(p + 12), distance = Get32(p + 16);
    if (rows == 0 || rows > 65536) return kStatusBadDescriptor;
    for (uint32_t i = 0; i < rows; ++i) {
      // Computed in 64 bits, so a row past 0xFFFFFFFF is refused rather than wrapped to a small
      // offset.
      uint64_t at = uint64_t(offset) + uint64_t(i) * distance;
      if (at > 0xFFFFFFFFu) return kStatusChunkOffsetTooBig;
      out->pieces.push_back({uint32_t(at), per_row});
    }
    out->descriptor_size = 28;
    return kStatusOk;
  }
  return kStatusBadDescriptor;
}

int ReadChunks(const ChunkRequest& req, const std::string& record, uint32_t start, std::string* out,
               uint32_t* end) {
  out->clear();
  uint64_t at = start;
  for (size_t i = 0; i < req.pieces.size(); ++i) {
    // With next-in-record, each piece's own offset is ignored and reading continues where the
    // previous piece ended.
    uint64_t off = req.next_in_record ? at : req.pieces[i].offset;
    if (off >= record.size()) return kStatusChunkOffsetTooBig;
    uint64_t n = std::min<uint64_t>(req.pieces[i].length, record.size() - off);
    out->append(record, size_t(off), size_t(n));
    at = off + n;
    *end = uint32_t(at);
    // A piece cut at the record's end stops the read: later pieces are skipped, yet the status
    // stays OK.
    if (n < req.pieces[i].length) break;
  }
  return kStatusOk;
}

int WriteChunks(const ChunkRequest& req, const uint8_t* data, uint32_t data_length, bool variable, uint32_t fixed,
                uint32_t start, std::string* record, uint32_t* end) {
  if (req.truncate) {
    uint32_t at = req.next_in_record ? start : req.truncate_at;
    // A cut may not fall inside the fixed part of `fixed` bytes.
    if (at > record->size() || at < fixed) return kStatusChunkOffsetTooBig;
    record->resize(at);
    *end = at;
    return kStatusOk;
  }
  uint64_t total = 0;
  for (const auto& piece : req.pieces) total += piece.length;
  // Checked before any write, so a short data buffer leaves the record unchanged.
  if (total > data_length) return kStatusDataBufferLength;
  uint64_t at = start;
  for (const auto& piece : req.pieces) {
    // Append wins over next-in-record; each piece lands at the current end.
    uint64_t off = req.append ? record->size() : req.next_in_record ? at : piece.offset;
    if (off > record->size()) return kStatusChunkOffsetTooBig;
    uint64_t stop = off + piece.length;
    if (stop > record->size()) {
      if (!variable) return kStatusDataBufferLength;
      if (stop > 0x7FFFFFFFu) return kStatusChunkOffsetTooBig;
      // Refused before the record grows or the caller's data is read.
      if (stop > kMaxRecordLength) return kStatusDataBufferLength;
      record->resize(size_t(stop));
    }
    record->replace(size_t(off), piece.length, reinterpret_cast<const char*>(data), piece.length);
    // Pieces take consecutive bytes of `data`, in descriptor order.
    data += piece.length;
    at = stop;
  }
  *end = uint32_t(at);
  return kStatusOk;
}

}  // namespace vel::engine
