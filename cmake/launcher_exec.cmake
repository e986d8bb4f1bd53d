# Run at install time: writes the desktop entry with Exec naming the installed
# binary, quoted as the Desktop Entry format wants, so a prefix with spaces or
# special characters still starts the right program.
#   VEDE_LAUNCHER_TEMPLATE, VEDE_LAUNCHER_NAME, VEDE_LAUNCHER_BINDIR, VEDE_LAUNCHER_APPSDIR
foreach(_dir BINDIR APPSDIR)
  if(IS_ABSOLUTE "${VEDE_LAUNCHER_${_dir}}")
    set(_${_dir} "${VEDE_LAUNCHER_${_dir}}")
  else()
    set(_${_dir} "${CMAKE_INSTALL_PREFIX}/${VEDE_LAUNCHER_${_dir}}")
  endif()
endforeach()
set(_bin "${_BINDIR}/varnok-vede")
if(_bin MATCHES "[\n\r]")
  message(FATAL_ERROR "The install path ${_bin} holds a line break: no launcher can name it")
endif()
set(_arg "${_bin}")
if(_arg MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  # Inside double quotes, " ` $ and \ take a backslash.
  string(REPLACE "\\" "\\\\" _arg "${_arg}")
  string(REPLACE "\"" "\\\"" _arg "${_arg}")
  string(REPLACE "`" "\\`" _arg "${_arg}")
  string(REPLACE "$" "\\$" _arg "${_arg}")
  set(_arg "\"${_arg}\"")
endif()
string(REPLACE "%" "%%" _arg "${_arg}")
# The value itself escapes each backslash once more.
string(REPLACE "\\" "\\\\" VEDE_DESKTOP_EXEC "${_arg}")
# A folder of its own: installs may run side by side from one build folder.
string(RANDOM LENGTH 12 _tag)
get_filename_component(_tmp "${VEDE_LAUNCHER_TEMPLATE}" DIRECTORY)
set(_tmp "${_tmp}/launcher-${_tag}")
configure_file("${VEDE_LAUNCHER_TEMPLATE}" "${_tmp}/${VEDE_LAUNCHER_NAME}" @ONLY)
file(INSTALL "${_tmp}/${VEDE_LAUNCHER_NAME}" DESTINATION "${_APPSDIR}")
file(REMOVE_RECURSE "${_tmp}")
