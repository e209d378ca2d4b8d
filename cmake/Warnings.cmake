# Warnings for our own targets; the ci preset turns them into errors.
option(NOVREL_WERROR "Treat warnings as errors" OFF)

function(novrel_warnings target)
  if(MSVC)
    # Standard conformance and UTF-8 sources: the French texts are UTF-8 literals.
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
    if(NOVREL_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(NOVREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
