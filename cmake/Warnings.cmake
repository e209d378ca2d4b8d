# Warnings for our own targets; the ci preset turns them into errors.
option(NOVREL_WERROR "Treat warnings as errors" OFF)

function(novrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(NOVREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
