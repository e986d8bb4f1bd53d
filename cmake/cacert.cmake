# The root certificates the HTTP agent trusts: Debian's copy of the Mozilla
# list, compiled into the program so the machine's own trust settings (and any
# certificate an administrator added) never apply. Rebuilt when the list changes.
set(_ca_dir /usr/share/ca-certificates/mozilla)
file(GLOB _ca_files CONFIGURE_DEPENDS ${_ca_dir}/*.crt)
list(SORT _ca_files)
if(NOT _ca_files)
  message(FATAL_ERROR "No root certificates in ${_ca_dir}: install ca-certificates")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ca_files})

set(_ca_hex "")
foreach(_f IN LISTS _ca_files)
  file(READ ${_f} _h HEX)
  string(APPEND _ca_hex "${_h}0a")
endforeach()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _ca_bytes "${_ca_hex}")
list(LENGTH _ca_files _ca_count)

set(_ca_out ${CMAKE_BINARY_DIR}/generated/root_bundle.cpp)
file(WRITE ${_ca_out}.tmp
  "// Generated from ${_ca_count} certificates in ${_ca_dir}.\n"
  "#include \"site/root_bundle.h\"\n\n"
  "namespace site {\n"
  "namespace {\nconst unsigned char kBundle[] = {${_ca_bytes}};\n}\n"
  "std::string_view root_bundle() {\n"
  "  return {reinterpret_cast<const char*>(kBundle), sizeof kBundle};\n}\n"
  "}  // namespace site\n")
file(COPY_FILE ${_ca_out}.tmp ${_ca_out} ONLY_IF_DIFFERENT)
file(REMOVE ${_ca_out}.tmp)
list(APPEND VEDE_CORE_GENERATED_SOURCES ${_ca_out})
