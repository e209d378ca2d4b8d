# Assembles the development loader: the served Maven tree (processor, its
# library, the game program) and one installer jar per test loader version.
# Run with -DJAR=<jar tool> -DCLASSES=<compiled classes> -DSRC=<this folder> -DOUT=<output folder>.
cmake_minimum_required(VERSION 3.25)

set(MC "1.20.1")
# Written into the profiles; the launcher maps this base onto its loader host.
set(MAVEN "https://maven.minecraftforge.net")
set(SERVED "${OUT}/maven")
set(WORK "${OUT}/work")
file(REMOVE_RECURSE "${SERVED}" "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

# jar_of(<var prefix> <jar path> <main class or ""> <package folder>)
function(jar_of prefix path main package)
  get_filename_component(dir "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  if(main)
    run("${JAR}" --create --file "${path}" --main-class "${main}" -C "${CLASSES}" "${package}")
  else()
    run("${JAR}" --create --file "${path}" -C "${CLASSES}" "${package}")
  endif()
  file(SHA1 "${path}" sha1)
  file(SIZE "${path}" size)
  file(WRITE "${path}.sha1" "${sha1}")
  set(${prefix}_SHA1 "${sha1}" PARENT_SCOPE)
  set(${prefix}_SIZE "${size}" PARENT_SCOPE)
endfunction()

jar_of(PROCESSOR "${SERVED}/novrel/devloader/processor/1.0/processor-1.0.jar"
       novrel.devloader.processor.Main novrel/devloader/processor)
jar_of(DEVLIB "${SERVED}/novrel/devloader/devlib/1.0/devlib-1.0.jar" "" novrel/devloader/lib)
jar_of(GAME "${SERVED}/novrel/devloader/game/1.0/game-1.0.jar" novrel.devloader.game.Main novrel/devloader/game)

file(READ "${SRC}/client.txt" client_data)
string(SHA1 GOOD_PATCHED_SHA "${client_data}side=client\n")

# installer(<loader version> <declared SHA-1 of the processor output>)
function(installer LOADER PATCHED_SHA)
  set(stage "${WORK}/${LOADER}")
  set(forge_rel "net/minecraftforge/forge/${MC}-${LOADER}")
  # The universal jar is only inside the installer's own Maven tree, never served.
  file(WRITE "${WORK}/universal-${LOADER}/novrel-devloader.txt" "${MC}-${LOADER}\n")
  set(universal "${stage}/maven/${forge_rel}/forge-${MC}-${LOADER}-universal.jar")
  get_filename_component(udir "${universal}" DIRECTORY)
  file(MAKE_DIRECTORY "${udir}")
  run("${JAR}" --create --file "${universal}" -C "${WORK}/universal-${LOADER}" novrel-devloader.txt)
  file(SHA1 "${universal}" UNIVERSAL_SHA1)
  file(SIZE "${universal}" UNIVERSAL_SIZE)
  configure_file("${SRC}/install_profile.json.in" "${stage}/install_profile.json" @ONLY)
  configure_file("${SRC}/version.json.in" "${stage}/version.json" @ONLY)
  configure_file("${SRC}/client.txt" "${stage}/data/client.txt" COPYONLY)
  configure_file("${SRC}/server.txt" "${stage}/data/server.txt" COPYONLY)
  set(out "${SERVED}/${forge_rel}/forge-${MC}-${LOADER}-installer.jar")
  file(MAKE_DIRECTORY "${SERVED}/${forge_rel}")
  run("${JAR}" --create --file "${out}" -C "${stage}" .)
  file(SHA1 "${out}" sha1)
  file(WRITE "${out}.sha1" "${sha1}")
  file(SHA256 "${out}" sha256)
  file(WRITE "${OUT}/forge-${MC}-${LOADER}-installer.jar.sha256" "${sha256}")
endfunction()

# 47.9.99: the good loader. 47.9.98: its processor output is declared with a
# wrong SHA-1. 47.9.97: the installer differs from the ".sha1" published beside it.
installer(47.9.99 "${GOOD_PATCHED_SHA}")
installer(47.9.98 "0123456789abcdef0123456789abcdef01234567")

set(good "${SERVED}/net/minecraftforge/forge/${MC}-47.9.99/forge-${MC}-47.9.99-installer.jar")
set(bad_dir "${SERVED}/net/minecraftforge/forge/${MC}-47.9.97")
file(MAKE_DIRECTORY "${bad_dir}")
file(READ "${good}.sha1" good_sha1)
file(COPY_FILE "${good}" "${bad_dir}/forge-${MC}-47.9.97-installer.jar")
file(APPEND "${bad_dir}/forge-${MC}-47.9.97-installer.jar" "tampered")
file(WRITE "${bad_dir}/forge-${MC}-47.9.97-installer.jar.sha1" "${good_sha1}")
file(REMOVE_RECURSE "${WORK}")
