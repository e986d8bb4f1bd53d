# The core: one static library per folder of src/, linked one way
#   vede_base <- vede_site <- vede_wow <- vede_main -> vede_shell_common -> vede_base
# so that a call against that order fails to link, and an include against it
# fails the build before that. Each lists its files.
include(${CMAKE_SOURCE_DIR}/cmake/cacert.cmake)

# The include direction of the layers (cmake/check_includes.cmake), checked
# before any of them is compiled and again whenever a file of src/ changes.
# Every file on disk is checked, listed below or not.
file(GLOB_RECURSE _src_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*)
set(_include_rules_stamp ${CMAKE_BINARY_DIR}/include_rules.stamp)
add_custom_command(OUTPUT ${_include_rules_stamp}
  COMMAND ${CMAKE_COMMAND} -DVEDE_SRC=${CMAKE_SOURCE_DIR}/src
          -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${_include_rules_stamp}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake ${_src_files}
  COMMENT "Checking the include direction of the layers"
  VERBATIM)
add_custom_target(vede_include_rules DEPENDS ${_include_rules_stamp})

# vede_add_core(<library> <sources...>): our warnings, src/ and the generated
# headers on the include path; built after the include check.
function(vede_add_core target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE ${VEDE_WARNINGS})
  add_dependencies(${target} vede_include_rules)
endfunction()

set(VEDE_BASE_SOURCES
  src/base/files.cpp
  src/base/json_reader.cpp
  src/base/json_writer.cpp
  src/base/utf8.cpp)
vede_add_core(vede_base ${VEDE_BASE_SOURCES})
target_link_libraries(vede_base PUBLIC nlohmann_json::nlohmann_json)

set(VEDE_SITE_SOURCES
  src/site/answers.cpp
  src/site/base.cpp
  src/site/code_way.cpp
  src/site/endpoints.cpp
  src/site/http.cpp
  src/site/loopback.cpp
  src/site/pkce.cpp
  src/site/prices.cpp)
vede_add_core(vede_site ${VEDE_SITE_SOURCES} ${VEDE_CORE_GENERATED_SOURCES})
target_link_libraries(vede_site PUBLIC vede_base OpenSSL::Crypto OpenSSL::SSL PkgConfig::CURL)

set(VEDE_WOW_SOURCES
  src/wow/addon.cpp
  src/wow/addon_unpack.cpp
  src/wow/installs.cpp
  src/wow/saved_files.cpp
  src/wow/sync_app.cpp
  src/wow/text.cpp
  src/wow/zip_directory.cpp)
vede_add_core(vede_wow ${VEDE_WOW_SOURCES})
target_link_libraries(vede_wow PUBLIC vede_site PkgConfig::ZIP PkgConfig::GLIB)

# What every backend of src/shell/shell.h shares.
set(VEDE_SHELL_COMMON_SOURCES
  src/shell/common.cpp
  src/shell/shortcut.cpp)
vede_add_core(vede_shell_common ${VEDE_SHELL_COMMON_SOURCES})
target_link_libraries(vede_shell_common PUBLIC vede_base nlohmann_json::nlohmann_json)

set(VEDE_MAIN_SOURCES
  src/main/app.cpp
  src/main/commands.cpp
  src/main/entry.cpp
  src/main/keyring.cpp
  src/main/linking.cpp
  src/main/seams.cpp
  src/main/search_keys.cpp
  src/main/search_window.cpp
  src/main/settings.cpp
  src/main/site_pages.cpp
  src/main/slow_commands.cpp
  src/main/status.cpp
  src/main/tray.cpp
  src/main/upload.cpp
  src/main/windows.cpp
  src/main/worker.cpp)
vede_add_core(vede_main ${VEDE_MAIN_SOURCES})
target_link_libraries(vede_main PUBLIC vede_wow vede_shell_common Threads::Threads)

set(VEDE_CORE_LIBRARIES vede_base vede_site vede_wow vede_shell_common vede_main)

# Each lower layer linked whole into an empty program: a call from a layer into
# one above it (site into main, say) is then an undefined reference at build
# time, even where a test program happens to pull both in.
set(_layer_check_main ${CMAKE_BINARY_DIR}/generated/layer_check.cpp)
file(WRITE ${_layer_check_main}.tmp "int main() { return 0; }\n")
file(COPY_FILE ${_layer_check_main}.tmp ${_layer_check_main} ONLY_IF_DIFFERENT)
file(REMOVE ${_layer_check_main}.tmp)
foreach(_layer base site wow shell_common)
  add_executable(vede_layer_check_${_layer} ${_layer_check_main})
  target_link_libraries(vede_layer_check_${_layer} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,vede_${_layer}>")
endforeach()
