# Paths become text only through common/path_text.h: fs::path::string() and
# u8string() casts are the ANSI code page or a copy of the helper, and a narrow
# getenv cannot hold a Windows folder's name. Run as a test with -DROOT=<repo>.
file(GLOB_RECURSE files ${ROOT}/launcher/*.cpp ${ROOT}/launcher/*.h ${ROOT}/gameinstall/*.cpp ${ROOT}/gameinstall/*.h)
set(found "")
foreach(file IN LISTS files)
  if(file MATCHES "/platform/environment_posix\\.cpp$")
    continue()  # the one place that reads the environment, as bytes
  endif()
  file(STRINGS ${file} lines REGEX "\\.string\\(\\)|u8string|::getenv\\(")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH shown ${ROOT} ${file})
    string(APPEND found "\n  ${shown}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "path text outside common/path_text.h:${found}")
endif()
