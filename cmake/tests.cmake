# One GoogleTest program per subsystem folder; tests/support holds the loopback
# test site and the fake shell.
find_package(GTest REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Each test program links only the support its layer needs: temporary folders
# and variables (base), the loopback test site (site, wow), the fake shell
# (shell, main).
add_library(vede_test_files STATIC
  tests/support/scoped_env.cpp
  tests/support/temp_dir.cpp)
add_library(vede_test_loopback STATIC
  tests/support/raw_server.cpp
  tests/support/test_site.cpp)
# Zip archives made in memory, for the addon's unpack (wow) and its install (main).
add_library(vede_test_zip STATIC tests/support/zip_fixture.cpp)
# A second reader of prices answers, for the prices fuzz target and benchmark.
add_library(vede_test_reference_prices STATIC EXCLUDE_FROM_ALL tests/support/reference_prices.cpp)
# An object library: the core calls into the fake, so every program that
# links it takes it whole (a static library's members would be dropped before
# the core that needs them comes on the link line).
add_library(vede_fake_shell OBJECT tests/support/fake_shell.cpp)
foreach(_support vede_test_files vede_test_loopback vede_test_zip vede_test_reference_prices
    vede_fake_shell)
  target_include_directories(${_support} PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${_support} PRIVATE ${VEDE_WARNINGS})
endforeach()
target_link_libraries(vede_test_files PUBLIC GTest::gtest)
target_link_libraries(vede_test_loopback PUBLIC vede_test_files PkgConfig::HTTPLIB
  OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_link_libraries(vede_test_zip PUBLIC vede_test_files PkgConfig::ZIP)
# The core with the loopback test site.
add_library(vede_test_support INTERFACE)
target_link_libraries(vede_test_support INTERFACE vede_main vede_test_loopback)
target_link_libraries(vede_fake_shell PUBLIC vede_shell_common)
target_link_libraries(vede_test_reference_prices PUBLIC vede_wow nlohmann_json::nlohmann_json)

set(VEDE_TESTS_BASE
  tests/base/files_test.cpp
  tests/base/json_writer_test.cpp
  tests/base/utf8_test.cpp)
set(VEDE_TESTS_SITE
  tests/site/answers_test.cpp
  tests/site/base_test.cpp
  tests/site/faults_test.cpp
  tests/site/http_test.cpp
  tests/site/loopback_test.cpp
  tests/site/pkce_test.cpp
  tests/site/prices_test.cpp)
set(VEDE_TESTS_WOW
  tests/wow/addon_test.cpp
  tests/wow/addon_unpack_test.cpp
  tests/wow/installs_test.cpp
  tests/wow/saved_files_test.cpp
  tests/wow/sync_app_test.cpp)
set(VEDE_TESTS_SHELL
  tests/shell/common_test.cpp
  tests/shell/shortcut_parse_test.cpp)
set(VEDE_TESTS_MAIN
  tests/main/browser_linking_test.cpp
  tests/main/commands_test.cpp
  tests/main/fake_shell_test.cpp
  tests/main/faults_test.cpp
  tests/main/keyring_test.cpp
  tests/main/linking_test.cpp
  tests/main/search_keys_test.cpp
  tests/main/settings_test.cpp
  tests/main/startup_test.cpp
  tests/main/status_test.cpp
  tests/main/tray_test.cpp
  tests/main/upload_test.cpp
  tests/main/windows_test.cpp
  tests/main/worker_test.cpp)
set(VEDE_TESTS_BASE_LINK vede_base vede_test_files)
set(VEDE_TESTS_SITE_LINK vede_site vede_test_loopback)
set(VEDE_TESTS_WOW_LINK vede_wow vede_test_loopback vede_test_zip)
set(VEDE_TESTS_SHELL_LINK vede_shell_common vede_fake_shell vede_test_files)
set(VEDE_TESTS_MAIN_LINK vede_test_support vede_fake_shell vede_test_zip)
foreach(area base site wow shell main)
  string(TOUPPER ${area} _upper)
  add_executable(test_${area} ${VEDE_TESTS_${_upper}})
  target_compile_options(test_${area} PRIVATE ${VEDE_WARNINGS})
  target_link_libraries(test_${area} PRIVATE ${VEDE_TESTS_${_upper}_LINK} GTest::gtest_main)
  add_test(NAME ${area} COMMAND test_${area})
  set_tests_properties(${area} PROPERTIES TIMEOUT 600)
endforeach()

# The writer that the base tests kill in the middle of its writes.
add_executable(write_loop tests/support/write_loop.cpp)
target_compile_options(write_loop PRIVATE ${VEDE_WARNINGS})
target_link_libraries(write_loop PRIVATE vede_base)
add_dependencies(test_base write_loop)
target_compile_definitions(test_base PRIVATE VEDE_WRITE_LOOP="$<TARGET_FILE:write_loop>")

# The include check of the layers refuses what it must, naming the rule.
add_test(NAME include_rules
  COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
          -DWORK=${CMAKE_BINARY_DIR}/include_rules_test
          -P ${CMAKE_SOURCE_DIR}/tests/build/include_rules_test.cmake)
