// The program's entry point.
#include <cstdio>
#include <cstdlib>

#include "main/app.h"

int main(int argc, char** argv) {
  int code = vede::run_app(argc, argv);
  // Start-up normally ends the process itself; should it return, detached
  // threads may still run, so no static destructor may race them.
  std::fflush(nullptr);
  std::_Exit(code);
}
