// What the program takes from the outside world's time and threads, as one
// plain record. Setup builds the real one and hands it to the shared state,
// from where the worker, the tray, the upload pass and the linking read it;
// tests build their own to run ticks, passes and ten minutes of linking at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "site/link_flow.h"
#include "wow/saved_files.h"

namespace vede {

struct Seams {
  std::function<std::uint64_t()> now;  // wall clock: seconds since the Unix epoch
  std::function<std::chrono::steady_clock::time_point()> monotonic;  // for waits
  std::function<void(std::chrono::milliseconds)> sleep;              // blocks the calling thread
  // Starts a detached thread; throws std::system_error when it cannot.
  std::function<void(std::function<void()>)> start_thread;
  site::LinkWaits link;  // how long the linking waits and how often it looks
  // Lists a game folder's saved files: the pass and the status record read
  // the disk through it, so tests can count the listings of a tick.
  std::function<std::vector<wow::SavedFile>(const std::string& folder)> list_saved_files;
};

// Current time in whole seconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_secs();
// The same for any time point (the fraction is dropped).
std::uint64_t secs_since_epoch(std::chrono::system_clock::time_point t);

// now_secs(), steady_clock, real sleeps, std::thread and wow::list_saved_files.
Seams real_seams();

}  // namespace vede
