// Reading and changing the shared state from a test, under its mutex.
#pragma once

#include "main/state.h"

namespace testing_support {

inline vede::AppState state_copy(vede::SharedState& shared) {
  return shared.copy();
}

template <typename F>
void edit_state(vede::SharedState& shared, F change) {
  shared.with([&](vede::AppState& state) { change(state); });
}

}  // namespace testing_support
