// velbtr: stat, dump, check, save and load of record-manager files.
#include <cstdio>

#include "tools/velbtr/velbtr.h"

int main(int argc, char** argv) {
  vel::tools::Options options;
  int status = vel::tools::ParseArgs(argc, argv, &options, stdout, stderr);
  if (status >= 0) return status;
  return vel::tools::Run(options, stdout, stderr);
}
