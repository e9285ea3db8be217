// Owner names of files. The name itself is never stored: the file keeps the
// access mode, a random salt and an iterated SHA-256 of salt and name.
//
// Owner record (meta 'owner', 49 bytes):
//   OFFSET SIZE  MEANING
//   0      1     access mode (kOwner*)
//   1      16    salt
//   17     32    SHA-256 applied kOwnerRounds times to salt + name
#pragma once

#include <cstdint>
#include <string>

namespace vel::engine {

inline constexpr size_t kOwnerNameMax = 8;
inline constexpr int kOwnerRounds = 2048;

// The owner name in a caller's buffer: bytes up to the first zero, at most 8.
std::string OwnerName(const void* buffer, uint32_t length);

// Builds the owner record of a name with a fresh salt.
std::string MakeOwnerRecord(const std::string& name, int mode);

// True when `name` is the owner name of the record.
bool OwnerMatches(const std::string& record, const std::string& name);

// Access mode of an owner record.
inline int OwnerMode(const std::string& record) { return record.empty() ? -1 : uint8_t(record[0]); }

// SHA-256 of a byte string (32 bytes).
std::string Sha256(const std::string& data);

}  // namespace vel::engine
