#!/usr/bin/env bash
# The core and its tests under sanitizers, each in a build folder of its own:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: every test suite,
#                then the fuzz targets replaying their committed corpora;
#   build-tsan/  ThreadSanitizer: the concurrency tests: test_main (state, upload,
#                worker, commands, linking threads, listener) and test_site (agent);
#   build-fuzz/  the fuzz build of fuzz/README.md with clang, each target fuzzing
#                briefly (scripts/test-fuzz.sh).
# Any report fails the run. The desktop program is not built here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VEDE_JOBS:-$(nproc)}  # build and test in parallel; CI uses every core

configure() {
  local dir=$1 sanitize=$2
  shift 2
  local flags="-O1 -g -fno-omit-frame-pointer -fsanitize=$sanitize -fno-sanitize-recover=all"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DVEDE_BUILD_APP=OFF -DVEDE_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitize" "$@" >/dev/null
}

in_session() {
  scripts/private-session.sh bash -c 'cd "$1" && shift && ctest --output-on-failure "$@"' ctest "$@"
}

# Reports end the process with a failure status, with a stack trace.
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
configure build-asan address,undefined -DVEDE_BUILD_FUZZ=ON
cmake --build build-asan -j"$jobs"
in_session "$root/build-asan" -j"$jobs" -LE fuzz
echo "== fuzz corpora (build-asan)"
in_session "$root/build-asan" -j"$jobs" -L fuzz

echo "== ThreadSanitizer (build-tsan)"
configure build-tsan thread -DVEDE_BUILD_FUZZ=OFF
cmake --build build-tsan -j"$jobs" --target test_main test_site
in_session "$root/build-tsan" -R "^(main|site)$"

echo "== fuzzing, briefly (build-fuzz)"
bash scripts/test-fuzz.sh
