# The program installed as a desktop application: the binary, its launcher
# (desktop entry), its icons in the hicolor theme and its AppStream metainfo;
# and a Debian package of the same files made by CPack (cpack -G DEB, or the
# "package" target). Names and version come from cmake/identity.cmake.
if(NOT TARGET varnok-vede)
  return()
endif()
include(GNUInstallDirs)

set(VEDE_PROJECT_LICENSE "LicenseRef-proprietary" CACHE STRING
    "SPDX licence expression of the program, for the AppStream metainfo")
set(VEDE_PROJECT_LICENSE_TEXT "All rights reserved." CACHE STRING
    "The licence's terms (or where they are), for the package's copyright file")
set(VEDE_PACKAGE_MAINTAINER "varnok Vede maintainers <packages@varnok.com>" CACHE STRING
    "Maintainer field of the Debian package")

set(_apps ${CMAKE_INSTALL_DATAROOTDIR}/applications)
set(_out ${CMAKE_BINARY_DIR}/install)

install(TARGETS varnok-vede RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops what Debian's own packages
# drop: the compiler's .comment and a bare .note section. The .note.*
# sections stay: the build id and ABI tag for tools, the GNU property note
# for the loader.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    set(_bindir \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${_bindir}\")
      set(_bindir \"\${CMAKE_INSTALL_PREFIX}/\${_bindir}\")
    endif()
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${_bindir}/varnok-vede\" COMMAND_ERROR_IS_FATAL ANY)
  endif()
")

# The icons in the configuration's order: "WxH.png" is WxH, "WxH@2x.png" is
# twice that; the macOS and Windows icon files are not used here.
string(JSON _icon_count LENGTH "${_shell}" bundle icons)
math(EXPR _last "${_icon_count} - 1")
foreach(_i RANGE ${_last})
  string(JSON _icon GET "${_shell}" bundle icons ${_i})
  if(NOT _icon MATCHES "\\.png$")
    continue()
  endif()
  if(NOT _icon MATCHES "/([0-9]+)x([0-9]+)(@2x)?\\.png$")
    message(FATAL_ERROR "app/shell.json: cannot tell the size of the icon ${_icon}")
  endif()
  set(_w ${CMAKE_MATCH_1})
  set(_h ${CMAKE_MATCH_2})
  if(CMAKE_MATCH_3)
    math(EXPR _w "${_w} * 2")
    math(EXPR _h "${_h} * 2")
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/app/${_icon}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${_w}x${_h}/apps
          RENAME ${VEDE_IDENTIFIER}.png)
endforeach()

# The window's class and application id are the desktop entry's id (run.cpp).
set(VEDE_WM_CLASS "${VEDE_IDENTIFIER}")

# The short summary is the description without its closing full stop.
string(REGEX REPLACE "\\.$" "" VEDE_SUMMARY "${VEDE_DESCRIPTION}")
string(REPLACE "\\" "\\\\" VEDE_DESKTOP_COMMENT "${VEDE_DESCRIPTION}")
foreach(_var VEDE_SUMMARY VEDE_DESCRIPTION)
  string(REPLACE "&" "&amp;" _xml "${${_var}}")
  string(REPLACE "<" "&lt;" _xml "${_xml}")
  string(REPLACE ">" "&gt;" _xml "${_xml}")
  set(${_var}_XML "${_xml}")
endforeach()
# Honours SOURCE_DATE_EPOCH for reproducible packages.
string(TIMESTAMP VEDE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VEDE_RELEASE_YEAR "%Y" UTC)

configure_file(${CMAKE_SOURCE_DIR}/app/linux/metainfo.xml.in
               ${_out}/${VEDE_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${_out}/${VEDE_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

# The package's copyright file, where Debian keeps it.
configure_file(${CMAKE_SOURCE_DIR}/app/linux/copyright.in ${_out}/copyright @ONLY)
install(FILES ${_out}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnok-vede)

# The launcher's Exec names the binary where it is installed, which is known
# only at install time (cmake --install --prefix, CPack): the entry is
# configured then, by cmake/launcher_exec.cmake.
set(VEDE_DESKTOP_EXEC "@VEDE_DESKTOP_EXEC@")
configure_file(${CMAKE_SOURCE_DIR}/app/linux/launcher.desktop.in
               ${_out}/launcher.desktop.in @ONLY)
install(CODE "
  set(VEDE_LAUNCHER_TEMPLATE \"${_out}/launcher.desktop.in\")
  set(VEDE_LAUNCHER_NAME \"${VEDE_IDENTIFIER}.desktop\")
  set(VEDE_LAUNCHER_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VEDE_LAUNCHER_APPSDIR \"${_apps}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/launcher_exec.cmake\")
")

# The Debian package: varnok-vede_<version>-1_<arch>.deb in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME varnok-vede)
set(CPACK_PACKAGE_VERSION ${VEDE_VERSION})
set(CPACK_PACKAGE_VENDOR ${VEDE_SITE_NAME})
set(CPACK_PACKAGE_CONTACT ${VEDE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VEDE_PRODUCT_NAME}: ${VEDE_SUMMARY}")
# The long description, broken into lines that fit 80 columns in the control
# file (where each takes a leading space), whatever the site's name.
set(_words "A tray program for the varnok Vivure addon: it uploads the addon's saved file"
           "to ${VEDE_SITE_NAME} after each game session, keeps the addon's marker and"
           "prices current and offers a global search shortcut.")
string(JOIN " " _words ${_words})
string(REPLACE " " ";" _words "${_words}")
set(CPACK_PACKAGE_DESCRIPTION "")
set(_line "")
foreach(_word IN LISTS _words)
  string(LENGTH "${_line} ${_word}" _width)
  if(_line STREQUAL "")
    set(_line "${_word}")
  elseif(_width GREATER 79)
    string(APPEND CPACK_PACKAGE_DESCRIPTION "${_line}\n")
    set(_line "${_word}")
  else()
    string(APPEND _line " ${_word}")
  endif()
endforeach()
string(APPEND CPACK_PACKAGE_DESCRIPTION "${_line}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VEDE_SITE_URL})
# Depends: worked out by dpkg-shlibdeps from the libraries the binary links,
# and xdg-open, which opens the site's pages in the user's browser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS xdg-utils)
include(CPack)

if(VEDE_BUILD_TESTS)
  # Installs into temporary folders, validates, and builds the .deb here.
  add_test(NAME package
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/package/check_package.py
            ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/app/shell.json ${CMAKE_COMMAND}
            ${CMAKE_CPACK_COMMAND})
  set_tests_properties(package PROPERTIES TIMEOUT 900)
endif()
