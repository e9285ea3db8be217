// A fresh directory per test, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vel {

class TempDir {
 public:
  TempDir() {
    // The counter is shared by every TempDir in the process, so two in one test get different
    // names; the pid keeps concurrent test processes apart.
    static int n = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vel_dbf_" + std::to_string(getpid()) + "_" + std::to_string(++n));
    // Removes a leftover directory of the same name, for example one left by a crashed run with a
    // reused pid.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Builds a path inside the directory as a string, e.g. dir / "t.txt".
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  // Creates or truncates the file; a failure to open or write is not reported.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vel
