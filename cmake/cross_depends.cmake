# Run by CPack before it packs a cross-built Debian package: dpkg-shlibdeps
# reads the program's needs from the target's libraries in the sysroot, whose
# Debian cross packages name the target's packages as "libc6:arm64" or
# "libgcc-s1-arm64-cross"; the package depends on them by their own names.
set(mm_scratch "${CPACK_PACKAGE_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${mm_scratch}")
file(MAKE_DIRECTORY "${mm_scratch}/debian")
file(WRITE "${mm_scratch}/debian/control" "")
execute_process(
  COMMAND dpkg-shlibdeps -O "-l${CPACK_MM_TARGET_LIBRARIES}" "${CPACK_MM_PROGRAM}"
  WORKING_DIRECTORY "${mm_scratch}"
  OUTPUT_VARIABLE mm_shlibdeps
  ERROR_VARIABLE mm_shlibdeps_error
  RESULT_VARIABLE mm_status)
file(REMOVE_RECURSE "${mm_scratch}")
if(NOT mm_status EQUAL 0 OR NOT mm_shlibdeps MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${CPACK_MM_PROGRAM}: ${mm_shlibdeps_error}")
endif()
string(REGEX REPLACE "(:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}|-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross)" ""
       CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
