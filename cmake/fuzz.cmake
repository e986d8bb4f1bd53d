# Fuzz targets: fuzz/<name>_fuzz.cpp becomes fuzz_<name>. With clang they are
# libFuzzer programs and the core is instrumented for coverage; with any other
# compiler they are plain runners that replay the files and folders given to
# them. Either way ctest replays each committed corpus fuzz/corpus/<name>/
# (label "fuzz"). They link the test support and the fake shell; the prices
# target also the reference reader it compares against.
if(NOT TARGET vede_test_support)
  message(FATAL_ERROR "VEDE_BUILD_FUZZ needs VEDE_BUILD_TESTS=ON")
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_libfuzzer_default ON)
else()
  set(_libfuzzer_default OFF)
endif()
option(VEDE_FUZZ_LIBFUZZER "Build the fuzz targets with libFuzzer (clang only)" ${_libfuzzer_default})

if(VEDE_FUZZ_LIBFUZZER)
  foreach(_lib ${VEDE_CORE_LIBRARIES})
    target_compile_options(${_lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  set(_replay_args -runs=0)
else()
  add_library(vede_fuzz_runner STATIC ${CMAKE_SOURCE_DIR}/fuzz/runner_main.cpp)
  target_include_directories(vede_fuzz_runner PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(vede_fuzz_runner PRIVATE ${VEDE_WARNINGS})
  set(_replay_args)
endif()

set(_fuzz_sources
  fuzz/addon_unpack_fuzz.cpp
  fuzz/answers_fuzz.cpp
  fuzz/loopback_fuzz.cpp
  fuzz/number_fuzz.cpp
  fuzz/percent_decode_fuzz.cpp
  fuzz/prices_fuzz.cpp
  fuzz/search_keys_fuzz.cpp
  fuzz/settings_fuzz.cpp
  fuzz/site_base_fuzz.cpp)
foreach(_source IN LISTS _fuzz_sources)
  get_filename_component(_name ${_source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" _name ${_name})
  add_executable(fuzz_${_name} ${_source})
  target_include_directories(fuzz_${_name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_${_name} PRIVATE ${VEDE_WARNINGS})
  # The core's search-key code calls into the (fake) shell.
  target_link_libraries(fuzz_${_name} PRIVATE vede_test_support vede_fake_shell)
  if(VEDE_FUZZ_LIBFUZZER)
    target_compile_options(fuzz_${_name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${_name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(fuzz_${_name} PRIVATE vede_fuzz_runner)
  endif()
  add_test(NAME fuzz_${_name}
           COMMAND fuzz_${_name} ${_replay_args} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${_name})
  set_tests_properties(fuzz_${_name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
target_link_libraries(fuzz_prices PRIVATE vede_test_reference_prices)
