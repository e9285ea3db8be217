// Several processes writing one record-manager file at once beside one
// process doing the same work: N records inserted (each its own commit), then
// each found by Get Equal on key 0 and updated once. The parent never touches
// the engine: every worker is a child that opens the file itself and works
// on its own range of ids. Any status other than 0 is counted and reported,
// never fatal; afterwards a checker counts the records and the updated ones.
// The exit status is 1 only when a child died.
//
//   engine_multi_bench [records] [folder] [processes...]
//
// Processes default to "1 4": run a with one process, run b with four. Each
// run prints its wall time and calls per second; later runs also the ratio
// of their wall time to run a's. VELBTR_SYNC is left to the engine.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/engine/bench_file.h"

using namespace vel::bench;
using namespace vel::engine;

namespace {

const char kFileName[] = "multi_bench.dbt";

// One count of a status other than 0, as a child sends it to the parent.
struct Entry {
  uint16_t op;
  int16_t status;
  int64_t count;
};
using Tally = std::map<std::pair<uint16_t, int16_t>, int64_t>;

struct Outcome {
  Tally other;     // (operation, status) -> count, statuses other than 0
  int64_t calls = 0;
  bool failed = false;  // a child died or sent nothing sensible
};

const char* OpName(uint16_t op) {
  switch (op) {
    case kOpOpen: return "open";
    case kOpClose: return "close";
    case kOpInsert: return "insert";
    case kOpUpdate: return "update";
    case kOpGetEqual: return "get equal";
    case kOpCreate: return "create";
    case kOpStepFirst: return "step first";
    case kOpStepNext: return "step next";
    case kOpStop: return "stop";
    default: return "op";
  }
}

void RemoveFiles(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind(kFileName, 0) == 0) std::filesystem::remove(e.path(), ec);
}

void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = ::write(fd, p, size);
    if (w <= 0) return;
    p += w, size -= size_t(w);
  }
}

// Runs `body` in a child that sends its result through a pipe; returns the pid
// and the reading end.
std::pair<pid_t, int> Spawn(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) {
    std::perror("engine_multi_bench: pipe");
    std::exit(1);
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("engine_multi_bench: fork");
    std::exit(1);
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string result = body();
    WriteAll(fds[1], result.data(), result.size());
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads a child's result to the end and waits for it; false when it died.
bool Collect(std::pair<pid_t, int> child, std::string* result) {
  char buf[4096];
  for (ssize_t r; (r = ::read(child.second, buf, sizeof buf)) > 0;) result->append(buf, size_t(r));
  ::close(child.second);
  int status = 0;
  ::waitpid(child.first, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFSIGNALED(status))
    std::fprintf(stderr, "engine_multi_bench: child %d killed by signal %d\n", int(child.first), WTERMSIG(status));
  else
    std::fprintf(stderr, "engine_multi_bench: child %d ended with status %d\n", int(child.first), WEXITSTATUS(status));
  return false;
}

// A worker's counts: the number of calls, then its entries.
class Counter {
 public:
  int16_t operator()(uint16_t op, int16_t status) {
    ++calls_;
    if (status != 0) ++other_[{op, status}];
    return status;
  }
  std::string Encode() const {
    std::string out(reinterpret_cast<const char*>(&calls_), sizeof calls_);
    for (const auto& [k, n] : other_) {
      Entry e{k.first, k.second, n};
      out.append(reinterpret_cast<const char*>(&e), sizeof e);
    }
    return out;
  }

 private:
  int64_t calls_ = 0;
  Tally other_;
};

void Decode(const std::string& bytes, Outcome* out) {
  if (bytes.size() < sizeof(int64_t) || (bytes.size() - sizeof(int64_t)) % sizeof(Entry) != 0) {
    out->failed = true;
    return;
  }
  int64_t calls;
  std::memcpy(&calls, bytes.data(), sizeof calls);
  out->calls += calls;
  for (size_t at = sizeof calls; at < bytes.size(); at += sizeof(Entry)) {
    Entry e;
    std::memcpy(&e, bytes.data() + at, sizeof e);
    out->other[{e.op, e.status}] += e.count;
  }
}

// One worker: opens the file, inserts ids first..last in a shuffled order,
// then finds and updates each of them in another order.
std::string Work(const std::string& path, int32_t first, int32_t last, long records) {
  Counter count;
  EngineFile f;
  if (count(kOpOpen, f.Open(path)) != 0) return count.Encode();
  std::vector<int32_t> ids;
  for (int32_t id = first; id <= last; ++id) ids.push_back(id);
  std::mt19937 rng{uint32_t(first)};
  std::shuffle(ids.begin(), ids.end(), rng);
  for (int32_t id : ids) {
    std::string rec = Record(id, NameOf(id, records), 0);
    count(kOpInsert, f.Call(kOpInsert, 0, &rec));
  }
  std::shuffle(ids.begin(), ids.end(), rng);
  for (int32_t id : ids) {
    std::memcpy(f.key, &id, sizeof id);
    if (count(kOpGetEqual, f.Call(kOpGetEqual, 0)) != 0) continue;
    std::string rec = Record(id, NameOf(id, records), 1);
    count(kOpUpdate, f.Call(kOpUpdate, 0, &rec));
  }
  uint32_t len = 0;
  count(kOpClose, BtrCall(kOpClose, f.pos, nullptr, &len, nullptr, 0, 0));
  count(kOpStop, BtrCall(kOpStop, nullptr, nullptr, &len, nullptr, 0, 0));
  return count.Encode();
}

// Counts the records of the file and those that carry their update.
std::string Check(const std::string& path, long records) {
  int64_t found[2] = {-1, -1};
  EngineFile f;
  if (f.Open(path) != 0) return std::string(reinterpret_cast<const char*>(found), sizeof found);
  found[0] = found[1] = 0;
  for (int16_t st = f.Call(kOpStepFirst, 0); st == 0; st = f.Call(kOpStepNext, 0)) {
    ++found[0];
    int32_t id;
    std::memcpy(&id, f.data, sizeof id);
    if (f.len == kRecordLen && std::string(f.data, f.len) == Record(id, NameOf(id, records), 1)) ++found[1];
  }
  uint32_t len = 0;
  BtrCall(kOpClose, f.pos, nullptr, &len, nullptr, 0, 0);
  return std::string(reinterpret_cast<const char*>(found), sizeof found);
}

std::string Describe(const Tally& other) {
  if (other.empty()) return "none";
  std::string s;
  for (const auto& [k, n] : other) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s %d x%lld", s.empty() ? "" : ", ", OpName(k.first), int(k.second),
                  static_cast<long long>(n));
    s += buf;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 200000;
  std::string folder = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::vector<int> runs;
  for (int i = 3; i < argc; ++i) runs.push_back(std::atoi(argv[i]));
  if (runs.empty()) runs = {1, 4};
  if (n < 1 || std::any_of(runs.begin(), runs.end(), [n](int p) { return p < 1 || p > n; })) {
    std::fprintf(stderr, "usage: engine_multi_bench [records] [folder] [processes...]\n");
    return 64;
  }
  std::string path = folder + "/" + kFileName;
  const char* sync = std::getenv("VELBTR_SYNC");

  std::printf("%ld records of %d bytes: insert each, then Get Equal + Update each; VELBTR_SYNC=%s\n", n, kRecordLen,
              sync ? sync : "(unset)");
  std::printf("%-3s %9s %9s %10s %9s %9s  %s\n", "run", "processes", "wall s", "calls/s", "records", "updated",
              "statuses other than 0");
  std::fflush(stdout);

  bool failed = false;
  double first_wall = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    int procs = runs[r];
    RemoveFiles(folder);
    std::string created;
    Outcome outcome;
    if (!Collect(Spawn([&] { return std::to_string(CreateFile(path)); }), &created) || created != "0") {
      std::fprintf(stderr, "engine_multi_bench: creating %s answered status %s\n", path.c_str(), created.c_str());
      return 1;
    }
    std::vector<std::pair<pid_t, int>> children;
    double wall = Seconds([&] {
      for (int w = 0; w < procs; ++w) {
        int32_t first = int32_t(1 + n * w / procs), last = int32_t(n * (w + 1) / procs);
        children.push_back(Spawn([&, first, last] { return Work(path, first, last, n); }));
      }
      for (auto& child : children) {
        std::string bytes;
        if (!Collect(child, &bytes)) outcome.failed = true;
        Decode(bytes, &outcome);
      }
    });
    std::string checked;
    int64_t found[2] = {-1, -1};
    if (Collect(Spawn([&] { return Check(path, n); }), &checked) && checked.size() == sizeof found)
      std::memcpy(found, checked.data(), sizeof found);
    failed = failed || outcome.failed;

    char label = char('a' + r);
    std::printf("%-3c %9d %9.3f %10.0f %9lld %9lld  %s%s\n", label, procs, wall, double(outcome.calls) / wall,
                static_cast<long long>(found[0]), static_cast<long long>(found[1]), Describe(outcome.other).c_str(),
                outcome.failed ? " (a worker failed)" : "");
    if (r == 0)
      first_wall = wall;
    else
      std::printf("%c/a wall time %.2f%s\n", label, wall / first_wall,
                  outcome.other.empty() ? "" : " (run with failed calls: not comparable)");
    std::fflush(stdout);
  }
  RemoveFiles(folder);
  return failed ? 1 : 0;
}
