// The clock and the sleep of the upload pass and the background worker. The
// program uses system_clock(); tests hand in their own to run ticks at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vede {

struct Clock {
  std::function<std::uint64_t()> now;               // seconds since the Unix epoch
  std::function<void(std::chrono::seconds)> sleep;  // blocks the calling thread
};

// now_secs() and a real sleep.
const Clock& system_clock();

}  // namespace vede
