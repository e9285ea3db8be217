// Pieces shared by the files of the call layer and the file handles; not for
// other folders.
#pragma once

#include <cstdint>
#include <string>

#include "dict/btrv_call.h"
#include "dict/btrv_file.h"
#include "engine/keys.h"

namespace vel::dict {

// Hands a finished message to the sink in force.
void DeliverMessage(MessageKind kind, const std::string& text);
// Ends the program through the exit hook in force.
void EndProgram(int code);

// Little-endian words of record-manager buffers.
using engine::Get16;
using engine::Get32;
using engine::Put16;
using engine::Put32;

// Lock conflicts that file operations retry.
inline bool IsLockStatus(int status) {
  return status == kStatusDeadlock || status == kStatusRecordLocked || status == kStatusFileBusy;
}

// What a handle takes from a Stat result: the fixed record length, whether
// records are variable-length, the segment count and the longest key (per
// key the sum of its segment lengths).
struct StatInfo {
  uint32_t fixed = 0;
  bool variable = false;
  uint32_t segments = 0;
  uint32_t longest_key = 0;
};
StatInfo ParseStat(const uint8_t* stat, uint32_t length);

// The chunk stream of a handle: the variable part of the current record as a
// byte stream behind a 14-byte header (btrv_file.h). Reads and writes go
// through a window, the part of the record buffer behind the fixed part;
// Get Direct/Chunk fills it and Update Chunk writes it back.
class BtrvStream {
 public:
  // The window is the part of `record` (the handle's record buffer) behind the fixed part.
  BtrvStream(BtrvFile* file, uint8_t* record);

  int Open(int mode);
  int Close();
  uint32_t Read(void* buffer, uint32_t count);
  uint32_t Write(const void* buffer, uint32_t count);
  int Seek(uint32_t offset);
  int Truncate();
  uint32_t length() const { return length_; }
  uint32_t position() const { return pos_; }
  uint8_t kind() const { return header_[5]; }
  void SetKind(uint8_t kind);
  int mode() const { return mode_; }

  // The record buffer changed under the window (a read or insert of the handle).
  void Forget() { needs_reload_ = true; }
  // Update of the current record's fixed part only.
  int UpdateFixed();
  // A complete empty header (state 1, length 0) at `at`.
  static void PutEmptyHeader(uint8_t* at);

 private:
  uint32_t data_start() const;  // record offset of stream byte 0
  int ReadChunk(uint32_t offset, uint32_t length, uint8_t* out, uint32_t* got);
  int WriteChunk(uint32_t offset, const uint8_t* data, uint32_t length);
  int CutRecord(uint32_t offset);
  int WriteHeader(uint8_t state);
  int Flush();
  int Load(uint32_t at);
  bool Covers(uint32_t at, bool writing) const;

  BtrvFile* file_;
  int mode_ = kStreamClosed;
  uint8_t header_[kStreamHeaderSize] = {};
  uint32_t length_ = 0;
  uint8_t* window_ = nullptr;
  uint32_t window_size_ = 0;
  uint32_t window_start_ = 0;  // stream offset of the window's first byte
  uint32_t window_end_ = 0;    // valid bytes in the window
  uint32_t pos_ = 0;
  bool dirty_ = false;
  bool needs_reload_ = true;
  bool seek_pending_ = false;
  bool header_changed_ = false;  // the header on file is not the final complete one
};

}  // namespace vel::dict
