# One GoogleTest program per subsystem folder; tests/support holds the loopback
# test site and the fake shell.
find_package(GTest REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(vede_test_support STATIC
  tests/support/fake_shell.cpp
  tests/support/raw_server.cpp
  tests/support/reference_prices.cpp
  tests/support/scoped_env.cpp
  tests/support/temp_dir.cpp
  tests/support/test_site.cpp)
target_include_directories(vede_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(vede_test_support PRIVATE ${VEDE_WARNINGS})
target_link_libraries(vede_test_support PUBLIC vede_main PkgConfig::HTTPLIB GTest::gtest)

set(VEDE_TESTS_SITE
  tests/site/answers_test.cpp
  tests/site/base_test.cpp
  tests/site/faults_test.cpp
  tests/site/http_test.cpp
  tests/site/linking_test.cpp
  tests/site/loopback_test.cpp
  tests/site/pkce_test.cpp
  tests/site/prices_test.cpp)
set(VEDE_TESTS_WOW
  tests/wow/addon_test.cpp
  tests/wow/addon_unpack_test.cpp
  tests/wow/installs_test.cpp
  tests/wow/saved_files_test.cpp
  tests/wow/text_test.cpp
  tests/wow/zip_fixture.cpp)
set(VEDE_TESTS_MAIN
  tests/main/base_files_test.cpp
  tests/main/commands_test.cpp
  tests/main/fake_shell_test.cpp
  tests/main/faults_test.cpp
  tests/main/keyring_test.cpp
  tests/main/search_keys_test.cpp
  tests/main/settings_test.cpp
  tests/main/shell_common_test.cpp
  tests/main/shortcut_parse_test.cpp
  tests/main/startup_test.cpp
  tests/main/status_test.cpp
  tests/main/tray_test.cpp
  tests/main/upload_test.cpp
  tests/main/windows_test.cpp
  tests/main/worker_test.cpp)
foreach(area site wow main)
  string(TOUPPER ${area} _upper)
  add_executable(test_${area} ${VEDE_TESTS_${_upper}})
  target_compile_options(test_${area} PRIVATE ${VEDE_WARNINGS})
  target_link_libraries(test_${area} PRIVATE vede_test_support GTest::gtest_main)
  add_test(NAME ${area} COMMAND test_${area})
  set_tests_properties(${area} PROPERTIES TIMEOUT 600)
endforeach()
