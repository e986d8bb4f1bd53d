# The include direction of the layers, checked file by file:
#   cmake -DVEDE_SRC=<src folder> -P check_includes.cmake
# Every #include of ours in a file below VEDE_SRC must point at its own folder
# or at one the rules below allow; the first that does not fails with the rule
# it breaks. The link-time layer checks catch a call into a layer above only
# when it is not inline; this catches the include itself.
#
# An include is ours when it names one of the folders of src/ (quoted, found
# beside the file or below src/; or in angle brackets below src/) or a build
# setting generated from src/*.in (build_config.h).
cmake_minimum_required(VERSION 3.25)
if(NOT VEDE_SRC)
  message(FATAL_ERROR "check_includes.cmake needs -DVEDE_SRC=<src folder>")
endif()
get_filename_component(_src "${VEDE_SRC}" ABSOLUTE)

# Per folder: what else it may include, and the rule as its failure names it.
# The most specific folder comes first (shell/gtk before shell).
set(_folders shell/gtk shell main wow site base)
set(_allowed_shell/gtk base shell build_config.h)
set(_rule_shell/gtk "src/shell/gtk may include only base and shell")
set(_allowed_shell base)
set(_rule_shell "src/shell outside gtk/ may include only base")
set(_allowed_main base site wow shell build_config.h)
set(_rule_main "src/main may include base, site, wow and shell, not the backend in shell/gtk")
set(_allowed_wow base site build_config.h)
set(_rule_wow "src/wow may include only base and site")
set(_allowed_site base build_config.h)
set(_rule_site "src/site may include only base")
set(_allowed_base)
set(_rule_base "src/base includes nothing of ours")

# The folder (or build setting) a path below src/ belongs to, or "" for none.
function(_owner relative out)
  set(owner "")
  foreach(folder ${_folders})
    if(relative MATCHES "^${folder}/")
      set(owner ${folder})
      break()
    endif()
  endforeach()
  if(NOT owner AND NOT relative MATCHES "/" AND
     (EXISTS "${_src}/${relative}" OR EXISTS "${_src}/${relative}.in"))
    set(owner ${relative})
  endif()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_src}"
     "${_src}/*.h" "${_src}/*.hpp" "${_src}/*.cpp" "${_src}/*.cc")
list(SORT _files)
set(_broken "")
foreach(_file ${_files})
  _owner("${_file}" _from)
  if(NOT _from IN_LIST _folders)
    continue()
  endif()
  get_filename_component(_dir "${_src}/${_file}" DIRECTORY)
  file(STRINGS "${_src}/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(_included "${CMAKE_MATCH_2}")
    set(_target "")
    # A quoted name is looked for beside the file first, as the compiler does.
    if(CMAKE_MATCH_1 STREQUAL "\"" AND EXISTS "${_dir}/${_included}")
      get_filename_component(_found "${_dir}/${_included}" ABSOLUTE)
      file(RELATIVE_PATH _target "${_src}" "${_found}")
      if(_target MATCHES "^\\.\\./")
        continue()  # outside src/: not ours
      endif()
    else()
      set(_target "${_included}")
    endif()
    _owner("${_target}" _to)
    if(NOT _to OR _to STREQUAL _from OR _to IN_LIST _allowed_${_from})
      continue()
    endif()
    string(APPEND _broken "${_rule_${_from}}: src/${_file} includes ${_included}\n")
  endforeach()
endforeach()
if(_broken)
  # NOTICE prints the lines as they are (FATAL_ERROR would wrap them).
  string(STRIP "${_broken}" _broken)
  message(NOTICE "${_broken}")
  message(FATAL_ERROR "an include breaks the layer rule above (docs/architecture.md, "
                      "\"Who may include whom\")")
endif()
