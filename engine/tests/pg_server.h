// A throwaway PostgreSQL server for the tests: initdb in a temporary
// folder, reached only through a Unix socket in that folder, started once
// per test binary on first use and stopped when the binary ends. Run as
// root, the server runs as the unprivileged user "nobody".
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/remote.h"

namespace vel::engine::test {

class PgServer {
 public:
  // The server of this binary, started when first asked for; nullptr when
  // the server programs are not installed (`why` says so).
  static PgServer* Get(std::string* why, bool* absent = nullptr) {
    static PgServer* server = [] {
      auto* s = new PgServer;
      if (!s->Start()) {
        s->failed_ = true;
      } else {
        static pid_t owner = ::getpid();
        std::atexit([] {
          if (::getpid() == owner) Get(nullptr)->Stop(true);
        });
      }
      return s;
    }();
    if (server->failed_) {
      if (why) *why = server->why_;
      if (absent) *absent = server->absent_;
      return nullptr;
    }
    return server;
  }

  const std::string& conninfo() const { return conninfo_; }
  const std::string& socket_dir() const { return dir_; }

  // Stops the server at once (as a crash would) and starts it again.
  bool Restart() {
    Stop(false);
    return Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-o", Options(), "start"});
  }
  bool StopNow() { return Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}); }
  bool StartAgain() {
    return Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-o", Options(), "start"});
  }

 private:
  std::string Options() const {
    return "-k " + dir_ + " -c listen_addresses='' -c fsync=off -c full_page_writes=off -c deadlock_timeout=50ms"
                          " -c max_connections=40 -c shared_buffers=32MB";
  }

  bool Start() {
    glob_t g{};
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) != 0 || g.gl_pathc == 0) {
      why_ = "PostgreSQL server programs (initdb) are not installed";
      absent_ = true;
      globfree(&g);
      return false;
    }
    bin_ = std::filesystem::path(g.gl_pathv[g.gl_pathc - 1]).parent_path();
    globfree(&g);
    std::string tmpl = "/tmp/velpgXXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    ::chmod(dir_.c_str(), 0777);
    if (!Run({bin_ + "/initdb", "-D", dir_ + "/data", "-A", "trust", "-U", "vel", "-E", "UTF8", "--locale=C",
              "--no-sync"})) {
      why_ = "initdb failed";
      return false;
    }
    if (!StartAgain()) {
      why_ = "the server did not start";
      return false;
    }
    conninfo_ = "host=" + dir_ + " dbname=postgres user=vel";
    return true;
  }

  void Stop(bool remove) {
    StopNow();
    if (remove) std::filesystem::remove_all(dir_);
  }

  // Runs a server program, as "nobody" when we are root (the server refuses root).
  bool Run(std::vector<std::string> args) {
    if (::geteuid() == 0) args.insert(args.begin(), {"runuser", "-u", "nobody", "--"});
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::chdir("/");
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string bin_, dir_, conninfo_, why_;
  bool failed_ = false, absent_ = false;
};

// Points the engine at the test server; false (and the reason) without one.
inline bool UseTestServer(std::string* why, bool* absent) {
  PgServer* s = PgServer::Get(why, absent);
  if (!s) return false;
  if (!RemoteConfigured() && RemoteConnect(s->conninfo()) != 0) {
    *why = "cannot connect to the test server";
    return false;
  }
  return true;
}

// In a test: the server, or a skip when its programs are not installed
// (any other failure fails the test).
#define VEL_REQUIRE_SERVER()                           \
  do {                                                 \
    std::string why_;                                  \
    bool absent_ = false;                              \
    if (!::vel::engine::test::UseTestServer(&why_, &absent_)) { \
      if (absent_) GTEST_SKIP() << why_;               \
      FAIL() << why_;                                  \
    }                                                  \
  } while (0)

}  // namespace vel::engine::test
