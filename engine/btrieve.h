// The embedded record manager: one call with the requester's shape, the
// operation codes, statuses, flags and chunk descriptors it understands.
//
// Every open file is reached through the caller's 128-byte position block;
// the engine keeps the rest (currency, storage) behind it. Data files are
// SQLite databases written only by this engine.
#pragma once

#include <cstdint>

namespace vel::engine {

inline constexpr uint32_t kPositionBlockSize = 128;

// Operation codes. Get operations accept +50 (key only) and lock biases
// (+100 … +400); Begin Transaction accepts +1000 (concurrent).
enum Op : uint16_t {
  kOpOpen = 0,
  kOpClose = 1,
  kOpInsert = 2,
  kOpUpdate = 3,
  kOpDelete = 4,
  kOpGetEqual = 5,
  kOpGetNext = 6,
  kOpGetPrevious = 7,
  kOpGetGreater = 8,
  kOpGetGreaterOrEqual = 9,
  kOpGetLess = 10,
  kOpGetLessOrEqual = 11,
  kOpGetFirst = 12,
  kOpGetLast = 13,
  kOpCreate = 14,
  kOpStat = 15,
  kOpBeginTransaction = 19,
  kOpEndTransaction = 20,
  kOpAbortTransaction = 21,
  kOpGetPosition = 22,
  kOpGetDirect = 23,
  kOpStepNext = 24,
  kOpStop = 25,
  kOpVersion = 26,
  kOpUnlock = 27,
  kOpReset = 28,
  kOpSetOwner = 29,
  kOpClearOwner = 30,
  kOpStepFirst = 33,
  kOpStepLast = 34,
  kOpStepPrevious = 35,
  kOpGetKeyBias = 50,
  kOpUpdateChunk = 53,
  kOpConcurrentBias = 1000,
};

// Lock biases: single record (wait, no wait), several records (wait, no wait).
inline constexpr uint16_t kLockSingleWait = 100;
inline constexpr uint16_t kLockSingleNoWait = 200;
inline constexpr uint16_t kLockMultipleWait = 300;
inline constexpr uint16_t kLockMultipleNoWait = 400;

// Key numbers of Unlock: any key number >= 0 releases the single-record
// lock; these release one of several (its address in the data buffer) or all.
inline constexpr int8_t kUnlockOneOfMultiple = -1;
inline constexpr int8_t kUnlockAllMultiple = -2;

// Longest record the engine stores.
inline constexpr uint32_t kMaxRecordLength = 512u << 20;

// Statuses the engine answers.
enum Status : int16_t {
  kStatusOk = 0,
  kStatusBadOperation = 1,
  kStatusIoError = 2,
  kStatusNotOpen = 3,
  kStatusKeyNotFound = 4,
  kStatusDuplicateKey = 5,
  kStatusBadKeyNumber = 6,
  kStatusKeyNumberChanged = 7,
  kStatusBadPositioning = 8,
  kStatusEndOfFile = 9,
  kStatusKeyNotModifiable = 10,
  kStatusBadFileName = 11,
  kStatusFileNotFound = 12,
  kStatusDiskFull = 18,
  kStatusUnrecoverable = 19,
  kStatusKeyBufferShort = 21,
  kStatusDataBufferLength = 22,
  kStatusBadPositionBlock = 23,
  kStatusBadPageSize = 24,
  kStatusCreateIoError = 25,
  kStatusBadKeyCount = 26,
  kStatusBadKeyPosition = 27,
  kStatusBadRecordLength = 28,
  kStatusBadKeyLength = 29,
  kStatusNotRecordManagerFile = 30,
  kStatusTransactionActive = 37,
  kStatusNoTransaction = 39,
  kStatusNotAllowed = 41,
  kStatusBadRecordAddress = 43,
  kStatusBadKeyFlags = 45,
  kStatusAccessDenied = 46,
  kStatusBadAcs = 48,
  kStatusBadKeyType = 49,
  kStatusOwnerAlreadySet = 50,
  kStatusBadOwner = 51,
  kStatusFileExists = 59,
  kStatusBadDescriptor = 62,
  kStatusDeadlock = 78,
  kStatusConflict = 80,
  kStatusRecordLocked = 84,
  kStatusFileLocked = 85,
  kStatusIncompatibleMode = 88,
  kStatusIncompatibleLock = 93,
  kStatusChunkOffsetTooBig = 103,
};

// Open modes (passed as the key number of Open).
enum OpenMode : int8_t {
  kOpenNormal = 0,
  kOpenAccelerated = -1,
  kOpenReadOnly = -2,
  kOpenVerify = -3,
  kOpenExclusive = -4,
};

// Key flags of a key specification.
enum KeyFlag : uint16_t {
  kKeyDuplicates = 0x0001,
  kKeyModifiable = 0x0002,
  kKeyBinary = 0x0004,
  kKeyNullAll = 0x0008,
  kKeySegmented = 0x0010,
  kKeyAlternate = 0x0020,
  kKeyDescending = 0x0040,
  kKeySupplemental = 0x0080,
  kKeyExtended = 0x0100,
  kKeyNullAny = 0x0200,
};

// Extended key types.
enum KeyType : uint8_t {
  kTypeString = 0,
  kTypeInteger = 1,
  kTypeFloat = 2,
  kTypeDate = 3,
  kTypeTime = 4,
  kTypeDecimal = 5,
  kTypeMoney = 6,
  kTypeLogical = 7,
  kTypeNumeric = 8,
  kTypeBfloat = 9,
  kTypeLstring = 10,
  kTypeZstring = 11,
  kTypeUnbin = 14,
  kTypeAutoinc = 15,
};

// File flags of the file specification.
enum FileFlag : uint16_t {
  kFileVariable = 0x0001,
  kFileKeyNumbers = 0x0400,
};

// Owner access modes (key number of Set Owner).
enum OwnerMode : int8_t {
  kOwnerAll = 0,       // the name is needed for any access
  kOwnerReadOnly = 1,  // without the name the file opens read-only
  kOwnerAllEncrypted = 2,
  kOwnerReadOnlyEncrypted = 3,
};

// Chunk descriptor subfunctions (Get Direct/Chunk with key number -2, Update Chunk).
// Only the direct forms (data in the data buffer) are accepted.
enum ChunkSubfunction : uint32_t {
  kChunkRandom = 0x80000000u,
  kChunkRectangle = 0x80000001u,
  kChunkTruncate = 0x80000004u,
  kChunkNextInRecord = 0x40000000u,
  kChunkAppend = 0x20000000u,
};
inline constexpr int8_t kKeyChunk = -2;  // key number of Get Direct/Chunk

// Runs one operation and returns its status. `data_length` holds the data
// buffer length on entry and the returned length afterwards. Never throws.
int16_t BtrCall(uint16_t operation, void* position_block, void* data, uint32_t* data_length,
                void* key, uint8_t key_length, int8_t key_number);

}  // namespace vel::engine
