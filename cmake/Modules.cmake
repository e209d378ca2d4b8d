# One static library per module folder, with the modules it uses declared.
# Static libraries link whatever their users bring along, so a cycle between
# them never fails by itself; two checks make the declared graph the real one:
#
#  - configure time (novrel_check_modules): every `#include "<module>/..."`
#    in a module's files names the module itself or one it declares, and the
#    declared graph has no cycle. A header-only use counts too. A module's
#    `*_internal.h` headers (helpers its own files and its tests share) are
#    included by that module alone: neither another module nor the code
#    given as OUTSIDE may include them; tests and benchmarks may.
#  - build time: each module is linked whole into a small program together
#    with only what it declares (<target>_linkcheck), so a symbol taken from
#    a module it does not declare is an undefined reference.
#
# A cycle therefore either is declared (configure fails) or has an edge that
# is not (the include check or that module's link check fails).

# novrel_module(<target> [SOURCES_DIR <dir>] [INCLUDE_DIR <dir>]
#               [USES <module targets>...] [LIBS <other libraries>...])
# Sources: the C++ files under SOURCES_DIR (default: this folder), other
# systems' files left out. INCLUDE_DIR (default: the parent folder) is where
# the module's includes start; its first part there is the module's prefix
# ("config/config.h"). USES and LIBS are public.
function(novrel_module target)
  cmake_parse_arguments(ARG "" "SOURCES_DIR;INCLUDE_DIR" "USES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES_DIR)
    set(ARG_SOURCES_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT ARG_INCLUDE_DIR)
    get_filename_component(ARG_INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  endif()
  get_filename_component(prefix ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  novrel_sources(sources DIRS ${ARG_SOURCES_DIR})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${ARG_INCLUDE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_USES} ${ARG_LIBS})
  novrel_warnings(${target})
  set_target_properties(${target} PROPERTIES NOVREL_USES "${ARG_USES}" NOVREL_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY NOVREL_MODULES ${target})
  set_property(GLOBAL PROPERTY NOVREL_PREFIX_${prefix} ${target})

  if(NOT TARGET novrel_linkcheck_main)
    add_library(novrel_linkcheck_main OBJECT ${NOVREL_LINKCHECK_MAIN})
  endif()
  add_executable(${target}_linkcheck $<TARGET_OBJECTS:novrel_linkcheck_main>)
  target_link_libraries(${target}_linkcheck PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
endfunction()

set(NOVREL_LINKCHECK_MAIN ${CMAKE_CURRENT_LIST_DIR}/linkcheck_main.cpp)

# Depth-first walk of the declared graph; `stack` is the path from the root.
function(_novrel_visit target stack)
  get_property(state GLOBAL PROPERTY NOVREL_VISIT_${target})
  if(state STREQUAL "done")
    return()
  endif()
  if(state STREQUAL "open")
    list(FIND stack ${target} at)
    list(SUBLIST stack ${at} -1 cycle)
    list(APPEND cycle ${target})
    list(JOIN cycle " -> " shown)
    message(FATAL_ERROR "Module cycle: ${shown}")
  endif()
  set_property(GLOBAL PROPERTY NOVREL_VISIT_${target} open)
  get_target_property(uses ${target} NOVREL_USES)
  get_property(modules GLOBAL PROPERTY NOVREL_MODULES)
  foreach(used IN LISTS uses)
    if(used IN_LIST modules)
      _novrel_visit(${used} "${stack};${target}")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY NOVREL_VISIT_${target} done)
endfunction()

# Refuses an include of another module's `*_internal.h` in `file`, which
# belongs to module `target` ("" for code outside every module).
function(_novrel_check_internal file target)
  file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/[A-Za-z0-9_/]*_internal\\.h\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"(([a-z_]+)/[^\"]*)\".*" "\\2;\\1" parts "${line}")
    list(GET parts 0 prefix)
    list(GET parts 1 header)
    get_property(owner GLOBAL PROPERTY NOVREL_PREFIX_${prefix})
    if(owner AND NOT owner STREQUAL target)
      file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
      message(FATAL_ERROR "${shown} includes ${header}, which is internal to ${owner}")
    endif()
  endforeach()
endfunction()

# novrel_check_modules([OUTSIDE <folders or files>...])
# Called once every module exists. OUTSIDE: code that belongs to no module
# (the window, the entry point, tools), held to the rule on internal headers.
function(novrel_check_modules)
  cmake_parse_arguments(ARG "" "" "OUTSIDE" ${ARGN})
  get_property(modules GLOBAL PROPERTY NOVREL_MODULES)
  foreach(target IN LISTS modules)
    get_target_property(uses ${target} NOVREL_USES)
    get_target_property(dir ${target} NOVREL_DIR)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" prefix "${line}")
        get_property(used GLOBAL PROPERTY NOVREL_PREFIX_${prefix})
        if(used AND NOT used STREQUAL target AND NOT used IN_LIST uses)
          file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
          message(FATAL_ERROR "${shown} includes ${prefix}/ but ${target} does not declare ${used}")
        endif()
      endforeach()
      _novrel_check_internal(${file} ${target})
    endforeach()
  endforeach()
  foreach(place IN LISTS ARG_OUTSIDE)
    set(files ${place})
    if(IS_DIRECTORY ${place})
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${place}/*.h ${place}/*.cpp)
    endif()
    foreach(file IN LISTS files)
      _novrel_check_internal(${file} "")
    endforeach()
  endforeach()
  foreach(target IN LISTS modules)
    _novrel_visit(${target} "")
  endforeach()
endfunction()
