# The include check (cmake/check_includes.cmake) on small trees of its own: a
# tree that keeps the rules passes, and each include that breaks one fails
# the check with the rule it breaks.
#   cmake -DCHECK=<check_includes.cmake> -DWORK=<scratch folder> -P include_rules_test.cmake
cmake_minimum_required(VERSION 3.25)
set(_failures "")

# A tree that keeps every rule, each layer using what it may.
function(write_good_tree src)
  file(REMOVE_RECURSE "${src}")
  file(WRITE "${src}/build_config.h.in" "#pragma once\n")
  file(WRITE "${src}/base/result.h" "#pragma once\n#include <string>\n")
  file(WRITE "${src}/base/files.cpp" "#include \"base/result.h\"\n#include \"result.h\"\n")
  file(WRITE "${src}/site/http.h" "#include \"base/result.h\"\n#include \"build_config.h\"\n")
  file(WRITE "${src}/site/http.cpp" "#include \"site/http.h\"\n#include \"http.h\"\n")
  file(WRITE "${src}/wow/addon.cpp" "#include \"site/http.h\"\n#include <base/result.h>\n")
  file(WRITE "${src}/shell/shell.h" "#include \"base/result.h\"\n")
  file(WRITE "${src}/shell/common.cpp" "#include \"shell/shell.h\"\n")
  file(WRITE "${src}/shell/gtk/backend.h" "#include <gtk/gtk.h>\n#include \"shell/shell.h\"\n")
  file(WRITE "${src}/shell/gtk/run.cpp" "#include \"backend.h\"\n#include \"../shell.h\"\n")
  file(WRITE "${src}/main/state.h" "#include \"wow/addon.h\"\n")
  file(WRITE "${src}/main/main.cpp"
       "#include \"main/state.h\"\n#include \"shell/shell.h\"\n#include \"site/http.h\"\n")
endfunction()

# Runs the check on the good tree with `file` holding `text`; `expected` is
# the rule's line, or empty when the check must pass.
function(expect what file text expected)
  set(src "${WORK}/src")
  write_good_tree("${src}")
  if(file)
    file(WRITE "${src}/${file}" "${text}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DVEDE_SRC=${src} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      string(APPEND _failures "${what}: refused\n${err}\n")
    endif()
  elseif(rc EQUAL 0)
    string(APPEND _failures "${what}: passed, expected \"${expected}\"\n")
  else()
    string(FIND "${err}" "${expected}\n" at)
    if(at EQUAL -1)
      string(APPEND _failures "${what}: expected \"${expected}\", got\n${err}\n")
    endif()
  endif()
  set(_failures "${_failures}" PARENT_SCOPE)
endfunction()

expect("the rules kept" "" "" "")
expect("site into main" site/linking.cpp "#include \"main/state.h\"\n"
       "src/site may include only base: src/site/linking.cpp includes main/state.h")
expect("site into main, relative" site/linking.cpp "#include \"../main/state.h\"\n"
       "src/site may include only base: src/site/linking.cpp includes ../main/state.h")
expect("site into wow, spaced" site/http.h "#  include   \"wow/addon.h\"\n"
       "src/site may include only base: src/site/http.h includes wow/addon.h")
expect("base into the build settings" base/files.cpp "#include \"build_config.h\"\n"
       "src/base includes nothing of ours: src/base/files.cpp includes build_config.h")
expect("base into site" base/result.h "#include <site/http.h>\n"
       "src/base includes nothing of ours: src/base/result.h includes site/http.h")
expect("wow into main" wow/addon.cpp "#include <main/state.h>\n"
       "src/wow may include only base and site: src/wow/addon.cpp includes main/state.h")
expect("shell into its backend" shell/common.cpp "#include \"gtk/backend.h\"\n"
       "src/shell outside gtk/ may include only base: src/shell/common.cpp includes gtk/backend.h")
expect("shell into site" shell/shell.h "#include \"site/http.h\"\n"
       "src/shell outside gtk/ may include only base: src/shell/shell.h includes site/http.h")
expect("backend into main" shell/gtk/main.cpp "#include \"main/state.h\"\n"
       "src/shell/gtk may include only base and shell: src/shell/gtk/main.cpp includes main/state.h")
expect("main into the backend" main/main.cpp "#include \"shell/gtk/backend.h\"\n"
       "src/main may include base, site, wow and shell, not the backend in shell/gtk: src/main/main.cpp includes shell/gtk/backend.h")

file(REMOVE_RECURSE "${WORK}")
if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
