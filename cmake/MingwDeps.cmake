# The third-party libraries of the MinGW-w64 build: static libraries that
# scripts/mingw-deps builds from Debian's sources into a cache folder, given
# as NOVREL_MINGW_DEPS (the script is run here when it is not given). They
# are declared under the names the Linux build's find modules give, so the
# modules link them the same way on both systems.
set(NOVREL_MINGW_DEPS "$ENV{NOVREL_MINGW_DEPS}" CACHE PATH "Folder of the MinGW-w64 libraries (scripts/mingw-deps)")
if(NOT NOVREL_MINGW_DEPS OR NOT EXISTS "${NOVREL_MINGW_DEPS}/.complete")
  message(STATUS "Building the MinGW-w64 libraries (scripts/mingw-deps)")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/mingw-deps OUTPUT_VARIABLE deps_dir
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE deps_rc)
  if(NOT deps_rc EQUAL 0)
    message(FATAL_ERROR "scripts/mingw-deps failed")
  endif()
  set(NOVREL_MINGW_DEPS "${deps_dir}" CACHE PATH "Folder of the MinGW-w64 libraries (scripts/mingw-deps)" FORCE)
endif()

function(_novrel_mingw_lib target file)
  cmake_parse_arguments(ARG "" "" "DEFINES;LIBS" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${NOVREL_MINGW_DEPS}/lib/${file}")
  target_include_directories(${target} SYSTEM INTERFACE "${NOVREL_MINGW_DEPS}/include")
  target_compile_definitions(${target} INTERFACE ${ARG_DEFINES})
  target_link_libraries(${target} INTERFACE ${ARG_LIBS})
endfunction()

_novrel_mingw_lib(ZLIB::ZLIB libz.a)
_novrel_mingw_lib(LibLZMA::LibLZMA liblzma.a DEFINES LZMA_API_STATIC)
_novrel_mingw_lib(PkgConfig::LIBZIP libzip.a DEFINES ZIP_STATIC LIBS ZLIB::ZLIB LibLZMA::LibLZMA)
_novrel_mingw_lib(PkgConfig::SPNG libspng.a DEFINES SPNG_STATIC LIBS ZLIB::ZLIB)
# Schannel for TLS; the system's certificate store.
_novrel_mingw_lib(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB LIBS ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)

# nlohmann is header-only: its Debian headers serve, copied alone so that the
# rest of /usr/include (glibc's) stays out of the Windows build.
file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
find_package(Threads REQUIRED)
