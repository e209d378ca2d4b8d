# Sanitized builds (the asan and tsan presets): every target of the tree,
# libraries and tests alike, so a fault is reported where it happens.
set(NOVREL_SANITIZE "" CACHE STRING "Sanitizers for every target (e.g. address,undefined or thread)")
option(NOVREL_BUILD_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(NOVREL_SANITIZE)
  # Undefined behaviour stops the test that caused it instead of scrolling past.
  set(_novrel_san -fsanitize=${NOVREL_SANITIZE} -fno-omit-frame-pointer)
  if(NOVREL_SANITIZE MATCHES "undefined")
    list(APPEND _novrel_san -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_novrel_san})
  add_link_options(${_novrel_san})
endif()

if(NOVREL_BUILD_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "NOVREL_BUILD_FUZZ needs clang (libFuzzer); use the asan preset")
endif()
