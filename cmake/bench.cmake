# Benchmarks (Google Benchmark): bench/*_bench.cpp in one program, bench_core,
# on the fake shell and the loopback test site. bench/README.md has the
# commands and the results.
find_package(benchmark REQUIRED)
find_package(simdjson REQUIRED)  # the floor of the prices step
if(NOT TARGET vede_test_support)
  message(FATAL_ERROR "VEDE_BUILD_BENCH needs VEDE_BUILD_TESTS=ON")
endif()

set(_bench_sources bench/core_bench.cpp bench/https_bench.cpp bench/prices_bench.cpp
                   bench/upload_bench.cpp)
add_executable(bench_core ${_bench_sources})
target_include_directories(bench_core PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(bench_core PRIVATE ${VEDE_WARNINGS})
target_link_libraries(bench_core PRIVATE vede_test_support vede_fake_shell vede_test_reference_prices
                                         benchmark::benchmark
                                         benchmark::benchmark_main simdjson::simdjson)

# The floor for the whole program's memory and idle CPU: a bare WebKitGTK
# window of our own (bench/idle.py measures both).
pkg_check_modules(BENCH_WEBKIT IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
if(BENCH_WEBKIT_FOUND)
  add_executable(bench_bare_webview ${CMAKE_SOURCE_DIR}/bench/bare_webview.c)
  target_compile_options(bench_bare_webview PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(bench_bare_webview PRIVATE PkgConfig::BENCH_WEBKIT)
endif()
