/*
 * Builds the real outside world for the program. The wall clock gives whole seconds, the monotonic
 * clock feeds the waits, sleeps block the calling thread and threads start detached.
 */
#include "main/seams.h"

#include <thread>
#include <utility>

namespace vede {

std::uint64_t secs_since_epoch(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A time before the epoch gives a negative count, which becomes 0 instead of wrapping.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::uint64_t now_secs() {
  return secs_since_epoch(std::chrono::system_clock::now());
}

Seams real_seams() {
  Seams seams;
  seams.now = [] { return now_secs(); };
  seams.monotonic = [] { return std::chrono::steady_clock::now(); };
  seams.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // std::thread throws std::system_error when it cannot start; start_linking catches that.
  seams.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  seams.list_saved_files = wow::list_saved_files;
  return seams;
}

}  // namespace vede
