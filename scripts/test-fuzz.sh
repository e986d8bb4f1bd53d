#!/usr/bin/env bash
# The fuzz build of fuzz/README.md (clang, libFuzzer, AddressSanitizer +
# UndefinedBehaviorSanitizer) in build-fuzz/, then each target fuzzing briefly
# from a copy of its committed corpus, all at once: the documented build and
# the targets' properties cannot break unseen. A crash, a sanitizer report or a
# failed property fails the run; the input that did it is kept in
# build-fuzz/findings/ and the target's report is printed.
#   VEDE_FUZZ_SECONDS  how long each target fuzzes (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VEDE_JOBS:-$(nproc)}
seconds=${VEDE_FUZZ_SECONDS:-20}

flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DVEDE_BUILD_APP=OFF \
  -DVEDE_BUILD_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j"$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$root/build-fuzz/findings"
mkdir -p "$findings"

names=()
pids=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  # A copy: what the run adds must not grow the committed corpus. Absolute
  # paths, since a target may work in a folder of its own.
  mkdir "$work/$name"
  cp "fuzz/corpus/$name/"* "$work/$name/"
  (cd "$work" && exec "$root/build-fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" "$work/$name") \
    >"$work/$name.log" 2>&1 &
  names+=("$name")
  pids+=("$!")
done

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    echo "fuzz_$name: ${runs:-?} runs in ${seconds} s, clean"
  else
    echo "fuzz_$name: FAILED" >&2
    tail -n 60 "$work/$name.log" >&2
    failed=1
  fi
done
exit "$failed"
