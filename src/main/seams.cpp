#include "main/seams.h"

#include <thread>
#include <utility>

#include "main/settings.h"
#include "main/state.h"

namespace vede {

Seams real_seams() {
  Seams seams;
  seams.now = [] { return now_secs(); };
  seams.monotonic = [] { return std::chrono::steady_clock::now(); };
  seams.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  seams.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  return seams;
}

}  // namespace vede
