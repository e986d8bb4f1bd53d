/*
 * Runs the app with the real seams, flushes every C output stream, then ends the process at once
 * with std::_Exit, so no static destructors or atexit handlers run.
 */
#include <cstdio>
#include <cstdlib>

#include "main/app.h"

namespace vede {

int run_app(int argc, char** argv) {
  const int code = run_shell_app(argc, argv, shell::build_app_context, real_seams());
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vede
