// velrun: runs one macro in batch, for scripts, cron jobs and tests.
#include <cstdio>
#include <string>

#include "host/velrun_host.h"

int main(int argc, char** argv) {
  vel::BatchOptions options;
  std::string error;
  if (!vel::ParseBatchArgs(argc, argv, &options, &error)) {
    std::fprintf(stderr, "velrun: %s\n%s", error.c_str(), vel::BatchUsage());
    return vel::kBatchUsage;
  }
  return vel::BatchRun(options, stdout, stderr, stdin);
}
