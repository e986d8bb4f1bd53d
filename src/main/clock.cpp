/*
 * Makes one Clock, on first use, that reads now_secs() and really sleeps the calling thread.
 */
#include "main/clock.h"

#include <thread>

#include "main/state.h"

namespace vede {

const Clock& system_clock() {
  static const Clock clock{[] { return now_secs(); },
                           [](std::chrono::seconds d) { std::this_thread::sleep_for(d); }};
  return clock;
}

}  // namespace vede
