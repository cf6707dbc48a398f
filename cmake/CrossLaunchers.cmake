# The launcher for 64-bit Arm, cross-built from these sources beside the
# host's: a build of its own in aarch64/ makes the launcher alone, with
# Debian's cross compiler and the arm64 libraries
# (cmake/toolchains/aarch64-linux-gnu.cmake). A copy stripped with the
# cross strip (the host's cannot read aarch64 files) lies at
# lib/lodrin/aarch64/lodrin in the build tree, where the generator looks for
# it, and goes to the same place below the install prefix; the target
# lodrin::lodrin_aarch64 names it. Both launchers are built from the one
# build_info.cc, so that their version lines agree.
include(ExternalProject)

# Below the prefix, and below the build tree: <arch>/lodrin for each
# launcher that is not the host's (bin/lodrin).
set(LODRIN_LAUNCHERS_DIR lib/lodrin)

find_program(LODRIN_AARCH64_CXX aarch64-linux-gnu-g++)
find_program(LODRIN_AARCH64_STRIP aarch64-linux-gnu-strip)
if(LODRIN_STANDALONE AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$"
   AND LODRIN_AARCH64_CXX AND LODRIN_AARCH64_STRIP)
  set(aarch64_default ON)
else()
  set(aarch64_default OFF)
endif()
option(LODRIN_AARCH64
       "Cross-build the aarch64 launcher too (g++-aarch64-linux-gnu and the arm64 libraries)"
       ${aarch64_default})
if(NOT LODRIN_AARCH64)
  if(aarch64_default)
    message(STATUS "The aarch64 launcher is not built: LODRIN_AARCH64 is OFF")
  else()
    message(STATUS "The aarch64 launcher is not built (scripts/setup.sh installs what it needs)")
  endif()
  return()
endif()
if(NOT LODRIN_AARCH64_STRIP)
  message(FATAL_ERROR "LODRIN_AARCH64=ON needs aarch64-linux-gnu-strip (binutils-aarch64-linux-gnu)")
endif()

set(aarch64_build ${PROJECT_BINARY_DIR}/aarch64)
set(LODRIN_AARCH64_LAUNCHER ${PROJECT_BINARY_DIR}/${LODRIN_LAUNCHERS_DIR}/aarch64/lodrin)
ExternalProject_Add(lodrin_aarch64_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${aarch64_build}
  PREFIX ${aarch64_build}/external
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/aarch64-linux-gnu.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DLODRIN_LAUNCHER_ONLY=ON
    -DLODRIN_BUILD_TESTS=OFF
    -DLODRIN_SUITE_VERSION=${LODRIN_SUITE_VERSION}
    -DLODRIN_BUILD_INFO_SOURCE=${BUILD_INFO_CC}
  # Stripped beside, and copied only when it changed, so that packages made
  # around it are not made again by every build.
  INSTALL_COMMAND ${LODRIN_AARCH64_STRIP} -o ${aarch64_build}/lodrin.stripped ${aarch64_build}/lodrin
          COMMAND ${CMAKE_COMMAND} -E copy_if_different ${aarch64_build}/lodrin.stripped
                  ${LODRIN_AARCH64_LAUNCHER}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${LODRIN_AARCH64_LAUNCHER}
  DEPENDS build_info)

add_executable(lodrin_aarch64 IMPORTED GLOBAL)
set_target_properties(lodrin_aarch64 PROPERTIES IMPORTED_LOCATION ${LODRIN_AARCH64_LAUNCHER})
add_dependencies(lodrin_aarch64 lodrin_aarch64_build)
add_executable(lodrin::lodrin_aarch64 ALIAS lodrin_aarch64)
install(PROGRAMS ${LODRIN_AARCH64_LAUNCHER} DESTINATION ${LODRIN_LAUNCHERS_DIR}/aarch64)
