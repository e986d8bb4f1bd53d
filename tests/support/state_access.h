// Reading and changing the shared state from a test, under its mutex.
#pragma once

#include <mutex>

#include "main/state.h"

namespace testing_support {

inline vede::AppState state_copy(vede::SharedState& shared) {
  std::lock_guard lock(shared.state_mutex);
  return shared.state;
}

template <typename F>
void edit_state(vede::SharedState& shared, F change) {
  std::lock_guard lock(shared.state_mutex);
  change(shared.state);
}

}  // namespace testing_support
