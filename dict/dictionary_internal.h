// Pieces shared by the files of the dictionary library; not for other folders.
#pragma once

#include <string>
#include <string_view>

#include "dict/dictionary.h"

namespace vel::dict {

// Frees a description whatever its count: takes it out of its context's
// list, closes its open files and releases its block.
void FreeDescription(DbkStruct* description);

// Largest number of records one walk over a file's fields or key segments
// reads before it takes the dictionary for damaged.
inline constexpr size_t kMaxWalkRecords = 65536;

}  // namespace vel::dict
