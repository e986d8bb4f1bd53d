# The product identity, read from app/shell.json: the one place where the
# name, the version and the identifiers are written. Everything else (the
# project version, build_config.h, the desktop entry, the metainfo and the
# package) takes them from here.
set(_shell_json ${CMAKE_CURRENT_LIST_DIR}/../app/shell.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_shell_json})
file(READ ${_shell_json} _shell)
foreach(_pair IN ITEMS productName:VEDE_PRODUCT_NAME version:VEDE_VERSION
                       identifier:VEDE_IDENTIFIER packageName:VEDE_PACKAGE_NAME
                       description:VEDE_DESCRIPTION)
  string(REPLACE ":" ";" _pair ${_pair})
  list(GET _pair 0 _key)
  list(GET _pair 1 _var)
  string(JSON ${_var} ERROR_VARIABLE _error GET "${_shell}" identity ${_key})
  if(_error OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "app/shell.json: identity.${_key} is missing or empty")
  endif()
endforeach()
if(NOT VEDE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "app/shell.json: identity.version must be three numbers, got ${VEDE_VERSION}")
endif()
# They end up in C++ literals, file names, the desktop entry and XML.
if(NOT VEDE_IDENTIFIER MATCHES "^[A-Za-z][A-Za-z0-9_-]*(\\.[A-Za-z][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "app/shell.json: identity.identifier must be a reverse-DNS name")
endif()
if(NOT VEDE_PACKAGE_NAME MATCHES "^[a-z0-9][a-z0-9.+-]+$")
  message(FATAL_ERROR "app/shell.json: identity.packageName must be lower-case letters, digits, . + -")
endif()
if(VEDE_PRODUCT_NAME MATCHES "[\"\\\\<>&\n]")
  message(FATAL_ERROR "app/shell.json: identity.productName must not hold \" \\ < > & or a line break")
endif()
