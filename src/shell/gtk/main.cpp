// The program's entry point.
#include <cstdio>
#include <cstdlib>

#include "main/app.h"

int main(int argc, char** argv) {
  int code = vede::run_app(argc, argv);
  // Detached threads (worker, uploads, linking) may still run: end here
  // without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
