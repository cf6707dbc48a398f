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

# The licence of the project's own code, and the notice of what every
# launcher, and so every package, carries linked in. Installed with the
# programs; together they are the Debian package's copyright file.
set(LODRIN_LICENSE_FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LODRIN_LICENSE_FILES})
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
file(READ ${PROJECT_SOURCE_DIR}/THIRD-PARTY third_party_text)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright
     CONTENT "${license_text}\n${third_party_text}" @ONLY)
install(FILES ${LODRIN_LICENSE_FILES} ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian's own variables for whoever packages, when set.
if(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer_default "lodrin maintainers <lodrin@localhost>")
endif()
set(LODRIN_PACKAGE_MAINTAINER "${maintainer_default}" CACHE STRING
    "The Debian package's Maintainer field, as \"Name <email>\" (default: DEBFULLNAME <DEBEMAIL>)")

set(CPACK_PACKAGE_NAME lodrin)
set(CPACK_PACKAGE_VERSION ${LODRIN_SUITE_VERSION})
set(CPACK_PACKAGE_VENDOR "lodrin")
set(CPACK_PACKAGE_CONTACT "${LODRIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LODRIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting launcher for a program shipped with its data")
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
