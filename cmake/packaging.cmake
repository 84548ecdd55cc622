# Install rules and packages: a Debian package on Linux, a .zip on Windows.
# Builds are reproducible: every time stamp comes from SOURCE_DATE_EPOCH
# (scripts/package.sh sets it from the commit) and no build path is embedded.

include(GNUInstallDirs)

string(TIMESTAMP MM_MAN_DATE "%Y-%m-%d" UTC)
configure_file(${PROJECT_SOURCE_DIR}/docs/modmanifest.1.in ${PROJECT_BINARY_DIR}/modmanifest.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/modmanifest-verify.1.in ${PROJECT_BINARY_DIR}/modmanifest-verify.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/modmanifest.3.in ${PROJECT_BINARY_DIR}/modmanifest.3 @ONLY)

install(TARGETS modmanifest modmanifest-verify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  find_program(MM_GZIP gzip REQUIRED)
  # Debian wants manual pages and changelogs compressed, without a name or time inside.
  add_custom_command(OUTPUT modmanifest.1.gz modmanifest-verify.1.gz changelog.gz
    COMMAND ${MM_GZIP} -9nc ${PROJECT_BINARY_DIR}/modmanifest.1 > modmanifest.1.gz
    COMMAND ${MM_GZIP} -9nc ${PROJECT_BINARY_DIR}/modmanifest-verify.1 > modmanifest-verify.1.gz
    COMMAND ${MM_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/changelog > changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/modmanifest.1 ${PROJECT_BINARY_DIR}/modmanifest-verify.1
            ${PROJECT_SOURCE_DIR}/docs/changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  add_custom_target(mm_docs ALL DEPENDS modmanifest.1.gz modmanifest-verify.1.gz changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/modmanifest.1.gz ${PROJECT_BINARY_DIR}/modmanifest-verify.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  configure_file(${PROJECT_SOURCE_DIR}/docs/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The modmanifest developers <maintainers@modmanifest.invalid>")
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    # The package is for the target, not for the machine that builds it.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_MM_PROGRAM ${PROJECT_BINARY_DIR}/modmanifest)
    set(CPACK_MM_TARGET_LIBRARIES ${CMAKE_FIND_ROOT_PATH}/lib)
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cross_depends.cmake)
  endif()
endif()

set(CPACK_PACKAGE_NAME modmanifest)
set(CPACK_PACKAGE_VENDOR "The modmanifest developers")
set(CPACK_PACKAGE_CONTACT "maintainers@modmanifest.invalid")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write content manifests of mod directories")
# One string: the pieces of a list would be joined by ';', and removing those
# would remove the text's own.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "modmanifest writes mod.manifest into each mod directory named on its command\n"
  "line: one line per file of the tree with the relative path, the size and\n"
  "the SHA-256 digest, for launchers and installers to check what they install.\n"
  "modmanifest-verify checks a tree against its manifest.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/clamp_times.cmake)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
