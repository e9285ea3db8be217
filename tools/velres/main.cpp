// velres: list, dump, build and link resource libraries.
#include <cstdio>

#include "tools/velres/velres.h"

int main(int argc, char** argv) { return vel::tools::RunVelres(argc, argv, stdout, stderr); }
