# Configures and builds the two-module project for CASE in WORK and checks
# that it ends as the case says: acyclic builds; a declared cycle, an
# undeclared include and another module's internal header stop the
# configure; an undeclared symbol fails the link.
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
          -DCASE=${CASE} -DNOVREL_CMAKE_DIR=${NOVREL_CMAKE_DIR}
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
# CMake wraps its error messages.
string(REGEX REPLACE "[ \n]+" " " out "${out}")
if(CASE STREQUAL "declared_cycle")
  if(configured EQUAL 0 OR NOT out MATCHES "Module cycle: (alpha -> beta -> alpha|beta -> alpha -> beta)")
    message(FATAL_ERROR "the cycle was not refused:\n${out}")
  endif()
  return()
endif()
if(CASE STREQUAL "undeclared_include")
  if(configured EQUAL 0 OR NOT out MATCHES "alpha.cpp includes beta/ but alpha does not declare beta")
    message(FATAL_ERROR "the undeclared include was not refused:\n${out}")
  endif()
  return()
endif()
if(CASE STREQUAL "internal_include")
  if(configured EQUAL 0 OR NOT out MATCHES "beta.cpp includes alpha/alpha_internal.h, which is internal to alpha")
    message(FATAL_ERROR "the include of another module's internal header was not refused:\n${out}")
  endif()
  return()
endif()
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} -j 2 RESULT_VARIABLE built OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(CASE STREQUAL "undeclared_symbol")
  if(built EQUAL 0 OR NOT out MATCHES "alpha_linkcheck" OR NOT out MATCHES "undefined reference to `beta\\(\\)'")
    message(FATAL_ERROR "the undeclared symbol was not refused:\n${out}")
  endif()
elseif(NOT built EQUAL 0)
  message(FATAL_ERROR "build failed:\n${out}")
endif()
