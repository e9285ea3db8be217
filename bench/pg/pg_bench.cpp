// Server files beside raw libpq on the same server and the same work: a file
// of N records with two keys (a unique integer and a duplicated string),
// single inserts (each its own commit), a Get Next walk over key 0, random
// Get Equal, and read-then-update; then the throughput of one client against
// that of several at once on the same file (reading and updating, then
// inserting), raw libpq alike, so the gain the machine allows shows beside
// the server files' own. Prints microseconds per operation and the ratio
// server file / raw.
//
//   pg_bench CONNINFO [records] [clients]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/engine/bench_file.h"
#include "engine/pg_rawbench.h"
#include "engine/remote.h"
#include "engine/storage.h"

using namespace vel::engine;
using namespace vel::bench;

namespace {

const char* kPath = "$BENCH/PG_BENCH.DBT";

// Runs `clients` forked processes at once, each doing work(client), and
// answers the wall time; a client that answers non-zero fails the benchmark.
template <typename Work>
double Forked(int clients, Work work) {
  std::vector<pid_t> pids;
  double wall = Seconds([&] {
    for (int c = 0; c < clients; ++c) {
      pid_t pid = ::fork();
      if (pid == 0) ::_exit(work(c));
      pids.push_back(pid);
    }
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "pg_bench: a client failed (exit status %d)\n", WEXITSTATUS(status));
        std::exit(1);
      }
    }
  });
  return wall;
}

// A client of its own connection (the parent's is not ours to use).
int Reconnect(const std::string& conninfo) {
  RemoteDisconnect();
  return RemoteConnect(conninfo) == 0 ? 0 : 2;
}

// `clients` processes at once, each `ops` random Get Equal on the file, every
// fourth followed by an update of the record; answers operations per second.
double Clients(const std::string& conninfo, int clients, long ops, long n) {
  double wall = Forked(clients, [&](int c) {
    if (int st = Reconnect(conninfo)) return st;
    EngineFile f;
    if (f.Open(kPath) != 0) return 3;
    std::mt19937 rng(unsigned(c + 1));
    for (long i = 0; i < ops; ++i) {
      int32_t id = int32_t(rng() % uint32_t(n)) + 1;
      std::memcpy(f.key, &id, 4);
      if (f.Call(kOpGetEqual, 0) != 0) return 4;
      if (i % 4 == 0) {
        std::string r = Record(id, NameOf(id, n), int(i));
        int st = f.Call(kOpUpdate, 0, &r);
        // 80: another client changed the record meanwhile; 84: it is updating it right now
        if (st != 0 && st != kStatusConflict && st != kStatusRecordLocked) return st;
      }
    }
    return 0;
  });
  return double(ops) * 1.25 * clients / wall;
}

// The same work in raw libpq.
double RawClients(const std::string& conninfo, bool flush, int clients, long ops, long n) {
  double wall = Forked(clients, [&](int c) {
    PgRawBench raw(conninfo, false, flush);
    if (!raw.ok()) return 3;
    std::mt19937 rng(unsigned(c + 1));
    std::string out;
    for (long i = 0; i < ops; ++i) {
      int32_t id = int32_t(rng() % uint32_t(n)) + 1;
      if (!raw.Get(id, &out)) return 4;
      if (i % 4 == 0) raw.Update(id, Record(id, NameOf(id, n), int(i)));
    }
    return 0;
  });
  return double(ops) * 1.25 * clients / wall;
}

// `clients` processes at once, each inserting `ops` new records (ids from
// `first` on, every client its own), each insert its own commit; answers
// inserts per second. `raw`: the same inserts in raw libpq.
double Inserters(const std::string& conninfo, bool raw, bool flush, int clients, long ops, long n, int32_t first) {
  double wall = Forked(clients, [&](int c) {
    int32_t base = first + int32_t(c * ops);
    if (raw) {
      PgRawBench r(conninfo, false, flush);
      if (!r.ok()) return 3;
      for (long i = 0; i < ops; ++i) {
        int32_t id = base + int32_t(i);
        r.Insert(id, NameOf(id, n), Record(id, NameOf(id, n), 0));
      }
      return 0;
    }
    if (int st = Reconnect(conninfo)) return st;
    EngineFile f;
    if (f.Open(kPath) != 0) return 3;
    for (long i = 0; i < ops; ++i) {
      int32_t id = base + int32_t(i);
      std::string rec = Record(id, NameOf(id, n), 0);
      if (int st = f.Call(kOpInsert, 0, &rec)) return st;
    }
    return 0;
  });
  return double(ops) * clients / wall;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pg_bench CONNINFO [records] [clients]\n");
    return 2;
  }
  std::string conninfo = argv[1];
  long n = argc > 2 ? std::atol(argv[2]) : 20000;
  int clients = argc > 3 ? std::atoi(argv[3]) : 8;
  long lookups = std::max(1000L, n / 2), updates = std::max(1000L, n / 10);

  std::mt19937 rng(42);
  std::vector<int32_t> ids = ShuffledIds(n, rng);

  Check(RemoteConnect(conninfo) == 0, "connect");
  Check(CreateFile(kPath) == 0, "create");
  EngineFile f;
  Check(f.Open(kPath) == 0, "open");
  bool flush = CurrentStorageSettings().sync_every_commit;
  PgRawBench raw(conninfo, true, flush);
  Check(raw.ok(), "raw table");

  std::printf("%ld records of %d bytes, two keys; commits %s (VELBTR_SYNC=%s, raw alike); microseconds per operation\n",
              n, kRecordLen, flush ? "flushed each" : "grouped", flush ? "full" : "normal");
  std::printf("%-34s %9s %10s %10s %8s\n", "operation", "count", "server", "raw", "ratio");

  double e = Seconds([&] {
    for (long i = 0; i < n; ++i) {
      std::string r = Record(ids[size_t(i)], NameOf(ids[size_t(i)], n), 0);
      Check(f.Call(kOpInsert, 0, &r) == 0, "insert");
    }
  });
  double r = Seconds([&] {
    for (long i = 0; i < n; ++i) {
      int32_t id = ids[size_t(i)];
      raw.Insert(id, NameOf(id, n), Record(id, NameOf(id, n), 0));
    }
  });
  Row("insert, each its own commit", n, e, r);

  long walked = 0, raw_walked = 0;
  e = Seconds([&] { walked = WalkKey(f, 0); });
  r = Seconds([&] { raw_walked = raw.WalkId(); });
  Check(walked == n && raw_walked == n, "walk");
  Row("Get Next walk, key 0", n, e, r);

  std::vector<int32_t> probe(static_cast<size_t>(lookups));
  for (auto& id : probe) id = int32_t(rng() % uint32_t(n)) + 1;
  e = Seconds([&] { GetEqualEach(f, probe); });
  std::string out;
  r = Seconds([&] {
    for (int32_t id : probe) Check(raw.Get(id, &out), "raw get");
  });
  Row("random Get Equal", lookups, e, r);

  e = Seconds([&] { UpdateEach(f, probe, updates, n); });
  r = Seconds([&] {
    for (long i = 0; i < updates; ++i) {
      int32_t id = probe[size_t(i)];
      Check(raw.Get(id, &out), "raw get");
      raw.Update(id, Record(id, NameOf(id, n), 1));
    }
  });
  Row("Get Equal + Update", updates, e, r);

  // The clients below are alone on the server: this connection walked, so
  // it listens for commit notices while it lasts.
  Check(f.Call(kOpClose, 0) == 0, "close");
  RemoteDisconnect();

  // Long enough that one client's run is not ruled by the start of its
  // connection or a moment's load on a shared machine.
  long each = std::max(2000L, lookups / clients);
  double one = Clients(conninfo, 1, each, n);
  double many = Clients(conninfo, clients, each, n);
  double raw_one = RawClients(conninfo, flush, 1, each, n);
  double raw_many = RawClients(conninfo, flush, clients, each, n);
  std::printf("\nclients on one file (Get Equal, every fourth followed by Update), operations per second:\n");
  std::printf("  server: 1 client %.0f   %d clients %.0f   ratio %.2fx\n", one, clients, many, many / one);
  std::printf("  raw:    1 client %.0f   %d clients %.0f   ratio %.2fx\n", raw_one, clients, raw_many,
              raw_many / raw_one);

  // New ids above the file's, a range per run and client.
  long adds = std::max(1000L, n / 10 / clients);
  int32_t next = int32_t(n) + 1;
  double ins[2][2];  // [raw][many]
  for (int raw_side = 0; raw_side < 2; ++raw_side) {
    for (int m = 0; m < 2; ++m) {
      int k = m ? clients : 1;
      ins[raw_side][m] = Inserters(conninfo, raw_side, flush, k, adds, n, next);
      next += int32_t(adds * k);
    }
  }
  std::printf("clients inserting into one file, each insert its own commit, inserts per second:\n");
  std::printf("  server: 1 client %.0f   %d clients %.0f   ratio %.2fx\n", ins[0][0], clients, ins[0][1],
              ins[0][1] / ins[0][0]);
  std::printf("  raw:    1 client %.0f   %d clients %.0f   ratio %.2fx\n", ins[1][0], clients, ins[1][1],
              ins[1][1] / ins[1][0]);
  return 0;
}
