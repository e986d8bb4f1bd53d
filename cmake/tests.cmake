# One GoogleTest program per subsystem folder; tests/support holds the loopback
# test site and the fake shell.
find_package(GTest REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

file(GLOB VEDE_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(vede_test_support STATIC ${VEDE_TEST_SUPPORT})
target_include_directories(vede_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(vede_test_support PRIVATE ${VEDE_WARNINGS})
target_link_libraries(vede_test_support PUBLIC vede_core PkgConfig::HTTPLIB GTest::gtest)

foreach(area site wow main)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  if(_sources)
    add_executable(test_${area} ${_sources})
    target_compile_options(test_${area} PRIVATE ${VEDE_WARNINGS})
    target_link_libraries(test_${area} PRIVATE vede_test_support GTest::gtest_main)
    add_test(NAME ${area} COMMAND test_${area})
    set_tests_properties(${area} PROPERTIES TIMEOUT 600)
  endif()
endforeach()
include(${CMAKE_SOURCE_DIR}/cmake/tests_extra.cmake OPTIONAL)
# Both suites change the program's own password-store item: never at once.
if(TEST site AND TEST main)
  set_tests_properties(site main PROPERTIES RESOURCE_LOCK password_store_item)
endif()
