// velbtr: stat, dump, check, save and load of record-manager files; dict export and build.
#include <cstdio>
#include <cstring>

#include "tools/velbtr/velbtr.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "dict") == 0) return vel::tools::RunDict(argc, argv, stdout, stderr);
  vel::tools::Options options;
  int status = vel::tools::ParseArgs(argc, argv, &options, stdout, stderr);
  if (status >= 0) return status;
  return vel::tools::Run(options, stdout, stderr);
}
