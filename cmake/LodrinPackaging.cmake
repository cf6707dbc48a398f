# What `cmake --install` adds beside the programs, and the Debian package
# that `cpack -G DEB` makes of it all.
include(CMakePackageConfigHelpers)

set(LODRIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lodrin)
install(EXPORT lodrinTargets NAMESPACE lodrin:: DESTINATION ${LODRIN_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/lodrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lodrinConfig.cmake
  INSTALL_DESTINATION ${LODRIN_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/lodrinConfigVersion.cmake
  VERSION ${LODRIN_SUITE_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/lodrinConfig.cmake
  ${PROJECT_BINARY_DIR}/lodrinConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/LodrinAddPackage.cmake
  DESTINATION ${LODRIN_CMAKE_DIR})

set(CPACK_PACKAGE_NAME lodrin)
set(CPACK_PACKAGE_VERSION ${LODRIN_SUITE_VERSION})
set(CPACK_PACKAGE_VENDOR "lodrin")
set(CPACK_PACKAGE_CONTACT "lodrin maintainers <lodrin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting launcher for a tool shipped with its data")
# CPack puts the summary first; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A lodrin package is one executable file: the launcher, a ZIP archive and
a trailer holding the command to run. Running it unpacks the archive into a
staging directory, runs the stored command with the user's arguments,
passes its exit status back and cleans up.
.
This package holds the launcher lodrin (static, needs no libraries), the
package generator vevo_daver_adu, their manual pages and the CMake package
configuration with lodrin_add_package() for making packages in a build.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The dependencies come from the programs themselves (dpkg-shlibdeps): the
# launcher has none, the generator those it links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
