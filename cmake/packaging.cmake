# Install rules and packages: Debian packages on Linux (the programs, the
# library, and what a program needs to build against it), a .zip on Windows.
# Builds are reproducible: every time stamp comes from SOURCE_DATE_EPOCH
# (scripts/package.sh sets it from the commit) and no build path is embedded.

# Debian's layout: the library, and the files that find it, in the multiarch
# folder. GNUInstallDirs says "lib" unless the prefix is /usr, which packages
# get only at install time; a folder chosen by hand is kept.
if(CMAKE_LIBRARY_ARCHITECTURE AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MM_LIBRARY_PACKAGE libmodmanifest${PROJECT_VERSION_MAJOR})
set(MM_DEV_PACKAGE libmodmanifest-dev)
set(MM_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/modmanifest)

string(TIMESTAMP MM_MAN_DATE "%Y-%m-%d" UTC)
configure_file(${PROJECT_SOURCE_DIR}/docs/modmanifest.1.in ${PROJECT_BINARY_DIR}/modmanifest.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/modmanifest-verify.1.in ${PROJECT_BINARY_DIR}/modmanifest-verify.1 @ONLY)
# The library's manual page, for the -dev package.
configure_file(${PROJECT_SOURCE_DIR}/docs/modmanifest.3.in ${PROJECT_BINARY_DIR}/modmanifest.3 @ONLY)
set(MM_LIBRARY_PAGE ${PROJECT_BINARY_DIR}/modmanifest.3)

install(TARGETS modmanifest modmanifest-verify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

# The library: on Linux libmodmanifest.so.1.0.0 and its SONAME link in one
# package, the link the linker looks for in the other; on Windows the DLL
# beside the programs and its import library.
install(TARGETS mm_shared EXPORT modmanifest-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
          # Debian wants shared libraries not executable.
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/modmanifest.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
set_target_properties(mm_shared PROPERTIES EXPORT_NAME modmanifest)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT programs)
  # The library's manual page as plain text with Windows line ends, and a
  # .def of its exports, from which MSVC's lib.exe makes an import library.
  find_program(MM_GROFF groff REQUIRED)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/modmanifest.3.txt
    COMMAND ${CMAKE_COMMAND} -DGROFF=${MM_GROFF} -DPAGE=${MM_LIBRARY_PAGE} -DOUT=${PROJECT_BINARY_DIR}/modmanifest.3.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/man_text.cmake
    DEPENDS ${MM_LIBRARY_PAGE} ${CMAKE_CURRENT_LIST_DIR}/man_text.cmake)
  add_custom_target(mm_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/modmanifest.3.txt)
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/lib/modmanifest.symbols mm_symbols REGEX "^[^#]")
  set(mm_def "LIBRARY modmanifest.dll\r\nEXPORTS\r\n")
  foreach(symbol IN LISTS mm_symbols)
    string(REGEX REPLACE "[ \t].*" "" symbol "${symbol}")
    string(APPEND mm_def "    ${symbol}\r\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/modmanifest.def "${mm_def}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/lib/modmanifest.symbols)
  install(FILES ${PROJECT_BINARY_DIR}/modmanifest.3.txt DESTINATION doc COMPONENT development)
  install(FILES ${PROJECT_BINARY_DIR}/modmanifest.def DESTINATION lib COMPONENT development)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # find_package(modmanifest): the imported target modmanifest::modmanifest.
  install(EXPORT modmanifest-targets NAMESPACE modmanifest:: DESTINATION ${MM_CMAKE_PACKAGE_DIR}
          COMPONENT development)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/modmanifest-config-version.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/modmanifest-config.cmake
                ${PROJECT_BINARY_DIR}/modmanifest-config-version.cmake
          DESTINATION ${MM_CMAKE_PACKAGE_DIR} COMPONENT development)
  # pkg-config: written as it is installed, for the prefix of that install
  # (/usr in the packages, --prefix for cmake --install).
  install(CODE "
    set(MM_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(MM_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(MM_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(MM_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/modmanifest.pc.in\" \"${PROJECT_BINARY_DIR}/modmanifest.pc\" @ONLY)"
    COMPONENT development)
  install(FILES ${PROJECT_BINARY_DIR}/modmanifest.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)

  # Debian wants manual pages and changelogs compressed, without a name or time inside.
  find_program(MM_GZIP gzip REQUIRED)
  set(MM_COMPRESSED "")
  function(mm_compress source)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
      COMMAND ${MM_GZIP} -9nc ${source} > ${PROJECT_BINARY_DIR}/${name}.gz
      DEPENDS ${source})
    set(MM_COMPRESSED ${MM_COMPRESSED} ${PROJECT_BINARY_DIR}/${name}.gz PARENT_SCOPE)
  endfunction()
  mm_compress(${PROJECT_BINARY_DIR}/modmanifest.1)
  mm_compress(${PROJECT_BINARY_DIR}/modmanifest-verify.1)
  mm_compress(${PROJECT_SOURCE_DIR}/docs/changelog)
  install(FILES ${PROJECT_BINARY_DIR}/modmanifest.1.gz ${PROJECT_BINARY_DIR}/modmanifest-verify.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  if(MM_LIBRARY_PAGE)
    mm_compress(${MM_LIBRARY_PAGE})
    install(FILES ${PROJECT_BINARY_DIR}/modmanifest.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
            COMPONENT development)
  endif()
  add_custom_target(mm_docs ALL DEPENDS ${MM_COMPRESSED})

  # The Python module: pure Python over the library by its SONAME, a package
  # of its own as Debian ships modules, built once (it is the same on every
  # architecture). Its version is the library's, which its import checks.
  set(MM_PYTHON_PACKAGE python3-modmanifest)
  set(mm_python_module ${PROJECT_SOURCE_DIR}/bindings/python/modmanifest)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${mm_python_module}/_version.py)
  file(STRINGS ${mm_python_module}/_version.py mm_python_version REGEX "^__version__ = ")
  string(REGEX REPLACE "^__version__ = \"(.*)\"$" "\\1" mm_python_version "${mm_python_version}")
  if(NOT mm_python_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "bindings/python/modmanifest/_version.py gives ${mm_python_version}, the project ${PROJECT_VERSION}")
  endif()
  set(MM_PACKAGED_COMPONENTS programs=modmanifest library=${MM_LIBRARY_PACKAGE} development=${MM_DEV_PACKAGE})
  if(NOT CMAKE_CROSSCOMPILING)
    install(FILES ${mm_python_module}/__init__.py ${mm_python_module}/_native.py ${mm_python_module}/_version.py
            DESTINATION lib/python3/dist-packages/modmanifest COMPONENT python)
    list(APPEND MM_PACKAGED_COMPONENTS python=${MM_PYTHON_PACKAGE})
  endif()

  # Each package has its copyright and changelog in its own folder.
  configure_file(${PROJECT_SOURCE_DIR}/docs/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  foreach(component_package IN LISTS MM_PACKAGED_COMPONENTS)
    string(REPLACE "=" ";" component_package ${component_package})
    list(GET component_package 0 component)
    list(GET component_package 1 package)
    install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()

  # The library package's control files: the ldconfig trigger, and what a
  # program built against it depends on (shlibs, and symbols, one a line,
  # from the library's symbol list and version script, so they cannot drift).
  # The interface as it stands first shipped in this release; a symbol added
  # later is listed with the release that adds it.
  set(MM_LIBRARY_SINCE 1.0.0)
  set(mm_symbols_list ${PROJECT_SOURCE_DIR}/src/lib/modmanifest.symbols)
  set(mm_version_script ${PROJECT_SOURCE_DIR}/src/lib/modmanifest.map)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${mm_symbols_list} ${mm_version_script})
  file(STRINGS ${mm_version_script} mm_node REGEX "^[A-Za-z0-9_]+ *{")
  string(REGEX REPLACE " *{.*" "" mm_node "${mm_node}")
  # Not the Windows forms, which only the DLL exports.
  file(STRINGS ${mm_symbols_list} mm_symbols REGEX "^[^#]")
  list(FILTER mm_symbols EXCLUDE REGEX "[ \t]windows[ \t]*$")
  set(mm_soname libmodmanifest.so.${PROJECT_VERSION_MAJOR})
  set(mm_deb_symbols "${mm_soname} ${MM_LIBRARY_PACKAGE} #MINVER#\n* Build-Depends-Package: ${MM_DEV_PACKAGE}\n")
  foreach(symbol IN ITEMS ${mm_node} ${mm_symbols})
    string(STRIP "${symbol}" symbol)
    string(APPEND mm_deb_symbols " ${symbol}@${mm_node} ${MM_LIBRARY_SINCE}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/debian/symbols "${mm_deb_symbols}")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs
       "libmodmanifest ${PROJECT_VERSION_MAJOR} ${MM_LIBRARY_PACKAGE} (>= ${MM_LIBRARY_SINCE})\n")

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The modmanifest developers <maintainers@modmanifest.invalid>")

  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME modmanifest)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
  # One string: the pieces of a list would be joined by ';', and removing those
  # would remove the text's own. The first line is the summary.
  string(CONCAT CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "write content manifests of mod directories\n"
    "modmanifest writes mod.manifest into each mod directory named on its command\n"
    "line: one line per file of the tree with the relative path, the size and\n"
    "the SHA-256 digest, for launchers and installers to check what they install.\n"
    "modmanifest-verify checks a tree against its manifest.")

  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${MM_LIBRARY_PACKAGE})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SOURCE modmanifest)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${PROJECT_BINARY_DIR}/debian/shlibs
      ${PROJECT_BINARY_DIR}/debian/symbols)
  string(CONCAT CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "library that writes and verifies mod manifests\n"
    "libmodmanifest writes mod.manifest into a mod directory and checks a tree\n"
    "against it as the programs modmanifest and modmanifest-verify do, for\n"
    "launchers and installers that call it in-process: progress and cancelling\n"
    "through callbacks, each finding as a value, a manifest read line by line.\n"
    "This package holds the shared library.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${MM_DEV_PACKAGE})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SOURCE modmanifest)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${MM_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
  string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "library that writes and verifies mod manifests (development files)\n"
    "libmodmanifest writes mod.manifest into a mod directory and checks a tree\n"
    "against it as the programs modmanifest and modmanifest-verify do, for\n"
    "launchers and installers that call it in-process.\n"
    "This package holds the C header, the link to the library, and the files\n"
    "that pkg-config and CMake's find_package(modmanifest) read.")

  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${MM_PYTHON_PACKAGE})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SOURCE modmanifest)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${MM_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/python/postinst
      ${CMAKE_CURRENT_LIST_DIR}/debian/python/prerm)
  string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python module that writes and verifies mod manifests\n"
    "The module modmanifest calls libmodmanifest to write mod.manifest into a\n"
    "mod directory and to check a tree against it as the programs modmanifest\n"
    "and modmanifest-verify do: progress through a callback, each finding as a\n"
    "value, a manifest read line by line, Ctrl-C raised as KeyboardInterrupt.")

  # The packages' dependencies on the system's libraries, from dpkg-shlibdeps
  # over the built programs and library (cmake/deb_depends.cmake).
  set(CPACK_MM_SHLIBDEPS PROGRAMS LIBRARY)
  set(CPACK_MM_PROGRAMS_FILES ${PROJECT_BINARY_DIR}/modmanifest ${PROJECT_BINARY_DIR}/modmanifest-verify)
  set(CPACK_MM_LIBRARY_FILES ${PROJECT_BINARY_DIR}/libmodmanifest.so.${PROJECT_VERSION})
  set(CPACK_MM_TARGET_LIBRARIES "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    # The packages are for the target, not for the machine that builds them.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    set(CPACK_MM_TARGET_LIBRARIES ${CMAKE_FIND_ROOT_PATH}/lib)
  endif()
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/deb_depends.cmake)
endif()

set(CPACK_PACKAGE_NAME modmanifest)
set(CPACK_PACKAGE_VENDOR "The modmanifest developers")
set(CPACK_PACKAGE_CONTACT "maintainers@modmanifest.invalid")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/clamp_times.cmake)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
