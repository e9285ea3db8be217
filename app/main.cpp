/*
 * Runs AppMain, then ShellExit, through RunWrapper and returns AppMain's status.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
  return vel::app::RunWrapper(vel::app::AppMain, vel::app::ShellExit, argc, argv);
}
