// A second process for the engine tests: a forked child that runs, on
// request, one of the steps given before the fork, and answers the step's
// status. Each process has its own engine, so the child's handles, locks
// and transactions are another user's as far as the test is concerned.
//
// Fork the peers before the test opens anything: a child inherits the
// engine's state at the fork.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace vel::engine::test {

class Peer {
 public:
  using Step = std::function<int()>;
  static constexpr int kTimedOut = -1000;

  explicit Peer(std::vector<Step> steps) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      int index;
      while (::read(to_child[0], &index, sizeof index) == sizeof index) {
        int result = index >= 0 && size_t(index) < steps.size() ? steps[size_t(index)]() : -1;
        if (::write(from_child[1], &result, sizeof result) != sizeof result) break;
      }
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Runs step i and waits for its status.
  int Run(int i, int timeout_ms = 10000) {
    Start(i);
    return Result(timeout_ms);
  }
  // Starts step i without waiting (a step that blocks on a lock).
  void Start(int i) {
    if (::write(in_, &i, sizeof i) != sizeof i) return;
  }
  // The status of the started step, or kTimedOut when it has not answered.
  int Result(int timeout_ms = 10000) {
    struct pollfd p = {out_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return kTimedOut;
    int result;
    return ::read(out_, &result, sizeof result) == sizeof result ? result : kTimedOut;
  }
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace vel::engine::test
