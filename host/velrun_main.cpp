// velrun: runs one macro in batch, for scripts, cron jobs and tests.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/velrun_host.h"

namespace {

// A standard stream the caller closed gets /dev/null, so that no file the
// run opens takes its number; false when standard output was closed.
bool StandardStreamsOpen() {
  bool output_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (fd == 1) output_open = false;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return output_open;
}

}  // namespace

int main(int argc, char** argv) {
  bool output_open = StandardStreamsOpen();
  vel::BatchOptions options;
  std::string error;
  if (!vel::ParseBatchArgs(argc, argv, &options, &error)) {
    std::fprintf(stderr, "velrun: %s\n%s", error.c_str(), vel::BatchUsage());
    return vel::kBatchUsage;
  }
  if (!output_open && options.output.empty()) {
    std::fprintf(stderr, "velrun: standard output is closed; nothing was written\n");
    return vel::kBatchNoOutput;
  }
  return vel::BatchRun(options, stdout, stderr, stdin);
}
