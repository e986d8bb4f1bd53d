# vede_core: everything but the desktop backend. Files are picked up by folder.
file(GLOB VEDE_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/base/*.cpp
  ${CMAKE_SOURCE_DIR}/src/site/*.cpp
  ${CMAKE_SOURCE_DIR}/src/wow/*.cpp
  ${CMAKE_SOURCE_DIR}/src/main/*.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
include(${CMAKE_SOURCE_DIR}/cmake/cacert.cmake OPTIONAL)
add_library(vede_core STATIC ${VEDE_CORE_SOURCES} ${VEDE_CORE_GENERATED_SOURCES})
target_include_directories(vede_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_compile_options(vede_core PRIVATE ${VEDE_WARNINGS})
target_link_libraries(vede_core PUBLIC
  Threads::Threads OpenSSL::Crypto OpenSSL::SSL nlohmann_json::nlohmann_json
  PkgConfig::CURL PkgConfig::ZIP PkgConfig::GLIB PkgConfig::SECRET)
