# The desktop program: the GTK backend, the application context generated at
# build time from app/shell.json and the pages, and the program binary.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# The X11 system tray's owner is followed through XFixes.
pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET x11 xfixes)

set(VEDE_PAGE_NAMES style.css index.html search.js search.html app.js)

add_executable(vede_gen_context ${CMAKE_SOURCE_DIR}/tools/gen_context.cpp)
target_compile_options(vede_gen_context PRIVATE ${VEDE_WARNINGS})
target_link_libraries(vede_gen_context PRIVATE OpenSSL::Crypto PkgConfig::BROTLI PkgConfig::PNG
  nlohmann_json::nlohmann_json)

# vede_add_context(<library> <page folder>): the generated context as a library,
# rebuilt whenever the configuration, a page or the icon changes.
function(vede_add_context target pages_dir)
  set(out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  set(deps ${CMAKE_SOURCE_DIR}/app/shell.json ${CMAKE_SOURCE_DIR}/app/icons/32x32.png)
  foreach(page ${VEDE_PAGE_NAMES})
    list(APPEND deps ${pages_dir}/${page})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND vede_gen_context ${CMAKE_SOURCE_DIR}/app/shell.json ${out} ${pages_dir}
    DEPENDS vede_gen_context ${deps}
    COMMENT "Generating the application context from ${pages_dir}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

# The pages come from ui/ (the configuration's "../ui").
vede_add_context(vede_context ${CMAKE_SOURCE_DIR}/ui)

# The GTK backend of src/shell/shell.h.
set(VEDE_SHELL_GTK_SOURCES
  src/shell/gtk/desktop.cpp
  src/shell/gtk/keyring.cpp
  src/shell/gtk/page_channel.cpp
  src/shell/gtk/run.cpp
  src/shell/gtk/shortcuts.cpp
  src/shell/gtk/single_instance.cpp
  src/shell/gtk/tasks.cpp
  src/shell/gtk/tray.cpp
  src/shell/gtk/system_tray.cpp
  src/shell/gtk/event_stream.cpp
  src/shell/gtk/windows.cpp)
add_library(vede_shell_gtk STATIC ${VEDE_SHELL_GTK_SOURCES})
target_compile_options(vede_shell_gtk PRIVATE ${VEDE_WARNINGS})
target_link_libraries(vede_shell_gtk PUBLIC vede_shell_common PkgConfig::GTK PkgConfig::WEBKIT
  PkgConfig::APPINDICATOR PkgConfig::KEYBINDER PkgConfig::NOTIFY PkgConfig::BROTLI PkgConfig::SECRET
  PkgConfig::XFIXES Threads::Threads)

add_dependencies(vede_shell_gtk vede_include_rules)

# The program: its main() beside the start-up of src/main, with the GTK backend.
add_executable(varnok-vede ${CMAKE_SOURCE_DIR}/src/main/main.cpp)
target_link_libraries(varnok-vede PRIVATE vede_main vede_shell_gtk vede_context)
set_target_properties(varnok-vede PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_options(varnok-vede PRIVATE ${VEDE_WARNINGS})
add_dependencies(varnok-vede vede_include_rules)

if(NOT VEDE_BUILD_TESTS)
  return()
endif()
enable_testing()
find_package(GTest REQUIRED)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# The backend's own test: a harness program on stand-in pages, driven under
# Xvfb in a private D-Bus session.
vede_add_context(vede_context_harness ${CMAKE_SOURCE_DIR}/tests/shell_gtk/pages)
add_executable(shell_gtk_harness ${CMAKE_SOURCE_DIR}/tests/shell_gtk/harness.cpp)
target_compile_options(shell_gtk_harness PRIVATE ${VEDE_WARNINGS})
target_link_libraries(shell_gtk_harness PRIVATE vede_main vede_shell_gtk vede_context_harness PkgConfig::X11)
# The same harness on the real pages too: their policy and first page calls.
add_executable(shell_gtk_harness_ui ${CMAKE_SOURCE_DIR}/tests/shell_gtk/harness.cpp)
target_compile_options(shell_gtk_harness_ui PRIVATE ${VEDE_WARNINGS})
target_link_libraries(shell_gtk_harness_ui PRIVATE vede_main vede_shell_gtk vede_context PkgConfig::X11)
# Loaded into the harness to make the tray indicator lose its start-up race.
add_library(vede_tray_race SHARED ${CMAKE_SOURCE_DIR}/tests/shell_gtk/tray_race.cpp)
target_compile_options(vede_tray_race PRIVATE ${VEDE_WARNINGS})
target_link_libraries(vede_tray_race PRIVATE PkgConfig::GTK ${CMAKE_DL_LIBS})
set_target_properties(vede_tray_race PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(shell_gtk_harness vede_tray_race)
add_test(NAME shell_gtk
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/shell_gtk/run_backend_test.py
          $<TARGET_FILE:shell_gtk_harness> ${CMAKE_SOURCE_DIR}/tests/shell_gtk/pages
          $<TARGET_FILE:shell_gtk_harness_ui> ${CMAKE_SOURCE_DIR}/ui)
# Its waits end when what they wait for comes; this limit is only for a hang,
# so it leaves room for a loaded machine or a first start with cold caches.
set_tests_properties(shell_gtk PROPERTIES TIMEOUT 1200)

# The backend's password store on the real Secret Service: its file alone.
add_executable(test_shell_gtk_keyring ${CMAKE_SOURCE_DIR}/tests/shell_gtk/keyring_test.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/gtk/keyring.cpp)
target_compile_options(test_shell_gtk_keyring PRIVATE ${VEDE_WARNINGS})
target_include_directories(test_shell_gtk_keyring PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(test_shell_gtk_keyring PRIVATE PkgConfig::SECRET
  nlohmann_json::nlohmann_json GTest::gtest_main)
add_test(NAME shell_gtk_keyring COMMAND test_shell_gtk_keyring)

# The start-at-login entry on real files.
add_executable(test_shell_gtk_autostart ${CMAKE_SOURCE_DIR}/tests/shell_gtk/autostart_test.cpp)
target_compile_options(test_shell_gtk_autostart PRIVATE ${VEDE_WARNINGS})
target_link_libraries(test_shell_gtk_autostart PRIVATE vede_shell_gtk vede_test_files
  GTest::gtest_main)
add_test(NAME shell_gtk_autostart COMMAND test_shell_gtk_autostart)

# The loopback test site as a program, for the end-to-end test (tests/e2e).
add_executable(e2e_site_server ${CMAKE_SOURCE_DIR}/tests/e2e/site_server.cpp)
target_compile_options(e2e_site_server PRIVATE ${VEDE_WARNINGS})
target_link_libraries(e2e_site_server PRIVATE vede_test_loopback)
set_target_properties(e2e_site_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The generated context against the files it was made from.
add_executable(test_app_context ${CMAKE_SOURCE_DIR}/tests/shell_gtk/context_test.cpp)
target_compile_options(test_app_context PRIVATE ${VEDE_WARNINGS})
target_compile_definitions(test_app_context PRIVATE
  VEDE_PAGES_DIR="${CMAKE_SOURCE_DIR}/ui"
  VEDE_APP_DIR="${CMAKE_SOURCE_DIR}/app"
  VEDE_GEN_CONTEXT="$<TARGET_FILE:vede_gen_context>")
target_link_libraries(test_app_context PRIVATE vede_context vede_shell_common vede_test_files
  OpenSSL::Crypto PkgConfig::BROTLI GTest::gtest_main)
add_dependencies(test_app_context vede_gen_context)
add_test(NAME app_context COMMAND test_app_context)

add_executable(test_event_stream ${CMAKE_SOURCE_DIR}/tests/shell_gtk/event_stream_test.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/gtk/event_stream.cpp)
target_compile_options(test_event_stream PRIVATE ${VEDE_WARNINGS})
target_include_directories(test_event_stream PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(test_event_stream PRIVATE PkgConfig::GTK GTest::gtest_main)
add_test(NAME shell_gtk_event_stream COMMAND test_event_stream)
