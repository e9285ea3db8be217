// A throwaway PostgreSQL server for the tests: initdb in a temporary
// folder, reached only through a Unix socket in that folder. Run as root,
// the server runs as the unprivileged user "nobody".
//
// CTest runs every test in a process of its own, so the test processes of
// one build tree share one server: the first starts it in a folder named
// after the build tree, each registers its process id there, and a watcher
// process stops the server and removes the folder once no registered
// process has been alive for a few seconds (a test that crashes included).
// A test that stops the server itself takes a private one (Private()).
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/remote.h"

namespace vel::engine::test {

class PgServer {
 public:
  // The shared server, started when first asked for; nullptr when it cannot
  // be had (`why` says why, *absent when the server programs are missing).
  static PgServer* Get(std::string* why, bool* absent = nullptr) {
    static PgServer* server = [] {
      auto* s = new PgServer;
      s->Attach();
      return s;
    }();
    return server->Answer(why, absent);
  }

  // A server of the calling test's own, stopped when the test binary ends.
  static PgServer* Private(std::string* why, bool* absent = nullptr) {
    static PgServer* server = [] {
      auto* s = new PgServer;
      if (s->FindPrograms()) {
        std::string tmpl = "/tmp/velpgXXXXXX";
        s->dir_ = ::mkdtemp(tmpl.data());
        ::chmod(s->dir_.c_str(), 0777);
        if (s->Init() && s->StartAgain()) {
          static pid_t owner = ::getpid();
          std::atexit([] {
            if (::getpid() != owner) return;
            PgServer* p = Private(nullptr);
            if (!p) return;
            p->StopNow();
            std::filesystem::remove_all(p->dir_);
          });
        } else {
          s->Failed("the server did not start");
        }
      }
      return s;
    }();
    return server->Answer(why, absent);
  }

  std::string conninfo() const { return "host=" + dir_ + " dbname=postgres user=vel"; }
  const std::string& socket_dir() const { return dir_; }

  bool StopNow() { return Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}); }
  bool StartAgain() {
    return Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-o", Options(), "start"});
  }

 private:
  PgServer* Answer(std::string* why, bool* absent) {
    if (!failed_) return this;
    if (why) *why = why_;
    if (absent) *absent = absent_;
    return nullptr;
  }
  void Failed(const std::string& why) {
    failed_ = true;
    why_ = why;
  }

  std::string Options() const {
    return "-k " + dir_ + " -c listen_addresses='' -c fsync=off -c full_page_writes=off -c deadlock_timeout=50ms"
                          " -c max_connections=60 -c shared_buffers=32MB";
  }

  bool FindPrograms() {
    glob_t g{};
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) != 0 || g.gl_pathc == 0) {
      globfree(&g);
      Failed("PostgreSQL server programs (initdb) are not installed");
      absent_ = true;
      return false;
    }
    bin_ = std::filesystem::path(g.gl_pathv[g.gl_pathc - 1]).parent_path();
    globfree(&g);
    return true;
  }
  bool Init() {
    return Run({bin_ + "/initdb", "-D", dir_ + "/data", "-A", "trust", "-U", "vel", "-E", "UTF8", "--locale=C",
                "--no-sync"});
  }

  // Joins (starting when needed) the server of this build tree.
  void Attach() {
    if (!FindPrograms()) return;
    const char* tree = std::getenv("VEL_BINARY_DIR");
    std::string key = tree ? tree : std::filesystem::canonical("/proc/self/exe").parent_path().string();
    dir_ = "/tmp/velpg-" + std::to_string(std::hash<std::string>{}(key) % 1000000007u);
    int lock = -1;
    for (int attempt = 0; attempt < 50 && lock < 0; ++attempt) {
      ::mkdir(dir_.c_str(), 0777);
      ::chmod(dir_.c_str(), 0777);
      ::mkdir((dir_ + "/users").c_str(), 0777);
      lock = ::open((dir_ + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (lock < 0 || ::flock(lock, LOCK_EX) != 0) break;
      // A watcher may have removed the folder while we waited: lock anew.
      struct stat held, now;
      if (::fstat(lock, &held) != 0 || ::stat((dir_ + "/lock").c_str(), &now) != 0 || held.st_ino != now.st_ino) {
        ::close(lock);
        lock = -1;
      }
    }
    if (lock < 0) {
      Failed("cannot lock " + dir_);
      return;
    }
    std::ofstream(dir_ + "/users/" + std::to_string(::getpid())).flush();
    bool running = std::filesystem::exists(dir_ + "/data/postmaster.pid") && Alive(dir_ + "/watcher");
    if (!running) {
      StopNow();  // what a watcher that died left behind
      std::filesystem::remove_all(dir_ + "/data");
      if (!Init()) Failed("initdb failed");
      else if (!StartAgain()) Failed("the server did not start");
      else Watch();
    }
    ::close(lock);
  }

  static bool Alive(const std::string& pid_file) {
    std::ifstream in(pid_file);
    long pid = 0;
    return in >> pid && pid > 0 && ::kill(pid_t(pid), 0) == 0;
  }

  // The watcher: stops the server, under the lock, once no registered test
  // process has lived for three seconds. It moves the folder aside before
  // removing it: a test process starting meanwhile then makes a folder and
  // lock of its own instead of working in one that is being removed.
  void Watch() {
    std::string script =
        "dir=\"$1\"; ctl=\"$2\"; as=\"$3\"; echo $$ > \"$dir/watcher\"; idle=0\n"
        "while :; do\n"
        "  sleep 1; alive=0\n"
        "  for f in \"$dir\"/users/*; do [ -e \"$f\" ] || continue\n"
        "    if kill -0 \"${f##*/}\" 2>/dev/null; then alive=1; else rm -f \"$f\"; fi; done\n"
        "  if [ $alive = 1 ]; then idle=0; else idle=$((idle+1)); fi\n"
        "  [ $idle -lt 3 ] && continue\n"
        "  exec 9>>\"$dir/lock\"; flock 9\n"
        "  if [ -z \"$(ls \"$dir/users\")\" ]; then\n"
        "    $as \"$ctl\" -D \"$dir/data\" -m immediate -w stop >/dev/null 2>&1\n"
        "    mv \"$dir\" \"$dir.gone.$$\" && rm -rf \"$dir.gone.$$\"; exit 0\n"
        "  fi\n"
        "  exec 9>&-; idle=0\n"
        "done\n";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      if (::fork() != 0) ::_exit(0);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      std::string ctl = bin_ + "/pg_ctl", as = ::geteuid() == 0 ? "runuser -u nobody --" : "";
      ::execl("/bin/sh", "sh", "-c", script.c_str(), "watcher", dir_.c_str(), ctl.c_str(), as.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::waitpid(pid, nullptr, 0);
    for (int i = 0; i < 200 && !Alive(dir_ + "/watcher"); ++i) ::usleep(5000);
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
      if (::chdir("/") != 0) ::_exit(126);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string bin_, dir_, why_;
  bool failed_ = false, absent_ = false;
};

// Points the engine at the shared test server; false (and the reason)
// without one.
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
#define VEL_REQUIRE_SERVER()                                      \
  do {                                                            \
    std::string why_;                                             \
    bool absent_ = false;                                         \
    if (!::vel::engine::test::UseTestServer(&why_, &absent_)) {   \
      if (absent_) GTEST_SKIP() << why_;                          \
      FAIL() << why_;                                             \
    }                                                             \
  } while (0)

}  // namespace vel::engine::test
