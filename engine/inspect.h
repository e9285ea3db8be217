// Looks into the engine's state and files, for tests and tools.
#pragma once

#include <cstddef>
#include <string>

namespace vel::engine {

// Opens a data file on its own and checks it: SQLite's integrity check, and
// every key of every record has exactly its index entry. "" when consistent.
std::string CheckFile(const std::string& path);

// The name the engine knows a data file by: resolved ignoring case, with
// links and relative parts taken out. Journals of commits over several
// files (multi_commit.h) name their files so.
std::string CanonicalDataPath(const std::string& path);

// Number of distinct files the engine holds open in this process.
size_t OpenFileCount();

}  // namespace vel::engine
