// Chunk descriptors of Get Direct/Chunk and Update Chunk (direct forms: the
// chunk data travels in the data buffer, so the pointer fields are ignored).
//
// Random chunks:  OFFSET SIZE  MEANING
//                 0      4     subfunction (kChunkRandom + biases)
//                 4      4     number of chunks n
//                 8      12*n  per chunk: offset (4), length (4), pointer (4, unused)
// Rectangle:      0      4     subfunction (kChunkRectangle + biases)
//                 4      4     number of rows
//                 8      4     offset of the first row
//                 12     4     bytes per row
//                 16     4     distance between rows in the record
//                 20     4     pointer (unused)
//                 24     4     distance between rows in the caller's memory (unused)
// Truncate:       0      4     kChunkTruncate (+ next-in-record bias)
//                 4      4     offset at which the record ends
// Get Direct/Chunk puts the 4-byte record address before the descriptor.
// Update Chunk takes the chunk data right after the descriptor, chunk after
// chunk; Get Direct/Chunk returns the chunks the same way from offset 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel::engine {

struct ChunkRequest {
  struct Piece {
    uint32_t offset;
    uint32_t length;
  };
  std::vector<Piece> pieces;
  bool next_in_record = false;  // offsets continue from the end of the last chunk operation
  bool append = false;          // chunks go to the end of the record
  bool truncate = false;
  uint32_t truncate_at = 0;
  uint32_t descriptor_size = 0;  // bytes of the descriptor in the buffer
};

// Parses a descriptor; returns 0, 62 (unknown or indirect form) or 22 (buffer too short).
int ParseChunkDescriptor(const uint8_t* p, uint32_t length, ChunkRequest* out);

// Copies the requested chunks of `record` into `out`, starting the first
// chunk at `start` when next-in-record is asked. A chunk that begins at or
// past the end answers 103; one that runs past the end is cut there and ends
// the read. `end` receives the offset after the last byte read.
int ReadChunks(const ChunkRequest& req, const std::string& record, uint32_t start, std::string* out,
               uint32_t* end);

// Writes the chunks (data taken in order from `data`, `data_length` bytes)
// into `record`, or truncates it. A fixed-length record (`variable` false)
// cannot grow (22); an offset past the end or a cut into the fixed part of
// `fixed` bytes answers 103.
int WriteChunks(const ChunkRequest& req, const uint8_t* data, uint32_t data_length, bool variable, uint32_t fixed,
                uint32_t start, std::string* record, uint32_t* end);

}  // namespace vel::engine
