// Pieces shared by the files of the dictionary library; not for other folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dict/dictionary.h"

namespace vel::dict {

// Frees a description whatever its count: takes it out of its context's
// list, closes its open files and releases its block.
void FreeDescription(DbkStruct* description);

// Reads the records of one group ('d' or 'k') of the file with `file_code`,
// in key-2 order from Number `from` on. False after a failure, reported under `name`.
bool ReadFileGroup(DbkContext* context, uint32_t file_code, uint8_t group, const std::string& name,
                   std::vector<DictRecord>* records, int16_t from = 0);
// Reads every file record in name order. Answers 0 or the reported status.
int ReadFileRecords(DbkContext* context, std::vector<DictRecord>* records);

// Largest number of records one walk over a file's fields or key segments
// reads before it takes the dictionary for damaged.
inline constexpr size_t kMaxWalkRecords = 65536;

}  // namespace vel::dict
