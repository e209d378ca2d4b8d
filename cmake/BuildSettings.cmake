# Everything that ties the launcher to its one server is fixed at build time.
set(NOVREL_VERSION "1.5.0" CACHE STRING "Launcher version")
set(NOVREL_SERVER_NAME "NOVREL" CACHE STRING "Server display name")
set(NOVREL_TAGLINE "Le serveur moddé de la communauté" CACHE STRING "Slogan shown under the server name")
set(NOVREL_WEBSITE_URL "https://novrel.example" CACHE STRING "Community website origin, no trailing slash")
set(NOVREL_SERVER_IP "play.novrel.example" CACHE STRING "Game server host")
set(NOVREL_SERVER_PORT "25565" CACHE STRING "Game server port")
set(NOVREL_MC_VERSION "1.20.1" CACHE STRING "Game version")
set(NOVREL_FORGE_VERSION "1.20.1-47.4.13" CACHE STRING "Built-in Forge version")
set(NOVREL_FORGE_INSTALLER_SHA256 "cce3c47e532ab19442435ad8c817ef4c9a76ea1cde9802fcdeb9bff9e39e8289"
    CACHE STRING "SHA-256 of the built-in Forge version's installer")
set(NOVREL_JAVA_RUNTIME "java-runtime-gamma" CACHE STRING "Vendor Java runtime component")

# Vendor and loader hosts (the development site mirrors them in test and demo builds).
set(NOVREL_VERSION_MANIFEST_URL "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json"
    CACHE STRING "Game vendor's version manifest")
set(NOVREL_JAVA_RUNTIME_INDEX_URL
    "https://piston-meta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json"
    CACHE STRING "Game vendor's Java runtime index")
set(NOVREL_ASSETS_URL "https://resources.download.minecraft.net" CACHE STRING "Asset objects host")
set(NOVREL_LIBRARIES_URL "https://libraries.minecraft.net" CACHE STRING "Game libraries host")
set(NOVREL_FORGE_MAVEN_URL "https://maven.minecraftforge.net" CACHE STRING "Loader Maven host")

# The release preset builds the packaged launcher, the only one that updates
# itself; development, test and demo builds are told to use the website.
option(NOVREL_PACKAGED "Build the packaged launcher (self-update enabled)" OFF)

# The public half of the key that signs releases (Ed25519, the raw 32 bytes
# as 64 hexadecimal digits or Base64). Set: an update whose signature is
# missing or wrong is refused. Empty: updates are checked by digest only.
set(NOVREL_UPDATE_PUBLIC_KEY "" CACHE STRING "Ed25519 public key that release files must be signed with")
if(NOT NOVREL_UPDATE_PUBLIC_KEY STREQUAL "")
  string(LENGTH "${NOVREL_UPDATE_PUBLIC_KEY}" key_length)
  if(NOT ((key_length EQUAL 64 AND NOVREL_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$")
          OR (key_length EQUAL 44 AND NOVREL_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$")))
    message(FATAL_ERROR "NOVREL_UPDATE_PUBLIC_KEY must be the raw 32-byte Ed25519 public key, "
                        "as 64 hexadecimal digits or 44 Base64 characters")
  endif()
  if(WIN32)
    message(FATAL_ERROR "NOVREL_UPDATE_PUBLIC_KEY is set, but this build has no Ed25519 verifier for Windows yet: "
                        "a pinned key would refuse every update. Build for Windows without it.")
  endif()
endif()

# Test builds may point the website and vendor hosts at a loopback server through
# NOVREL_TEST_* environment variables; release builds never read them.
option(NOVREL_ALLOW_HOST_OVERRIDES "Let NOVREL_TEST_* variables replace the hosts" OFF)

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/novrel/build_settings.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/update_key.h.in
               ${CMAKE_BINARY_DIR}/generated/novrel/update_key.h @ONLY)
