# Run by CPack before it packs the Debian packages: each package that holds
# ELF files depends on the system's libraries they need, as dpkg-shlibdeps
# reads them from the built files (CPACK_MM_SHLIBDEPS names the components,
# CPACK_MM_<COMPONENT>_FILES their files). CPack's own call would also add
# ldconfig to the library's maintainer scripts, where Debian wants a trigger.
# A cross build reads the target's libraries in the sysroot
# (CPACK_MM_TARGET_LIBRARIES), whose Debian cross packages name the target's
# packages as "libc6:arm64" or "libgcc-s1-arm64-cross"; the packages depend
# on them by their own names.
set(mm_scratch "${CPACK_PACKAGE_DIRECTORY}/shlibdeps")
set(mm_search "")
if(CPACK_MM_TARGET_LIBRARIES)
  set(mm_search "-l${CPACK_MM_TARGET_LIBRARIES}")
endif()
foreach(mm_component IN LISTS CPACK_MM_SHLIBDEPS)
  file(REMOVE_RECURSE "${mm_scratch}")
  file(MAKE_DIRECTORY "${mm_scratch}/debian")
  file(WRITE "${mm_scratch}/debian/control" "")
  execute_process(
    COMMAND dpkg-shlibdeps -O ${mm_search} ${CPACK_MM_${mm_component}_FILES}
    WORKING_DIRECTORY "${mm_scratch}"
    OUTPUT_VARIABLE mm_shlibdeps
    ERROR_VARIABLE mm_shlibdeps_error
    RESULT_VARIABLE mm_status)
  file(REMOVE_RECURSE "${mm_scratch}")
  if(NOT mm_status EQUAL 0 OR NOT mm_shlibdeps MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${CPACK_MM_${mm_component}_FILES}: ${mm_shlibdeps_error}")
  endif()
  set(mm_depends "${CMAKE_MATCH_1}")
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    string(REGEX REPLACE "(:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}|-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross)" ""
           mm_depends "${mm_depends}")
  endif()
  set(CPACK_DEBIAN_${mm_component}_PACKAGE_DEPENDS "${mm_depends}")
  message(STATUS "Depends of the ${mm_component} package: ${mm_depends}")
endforeach()
