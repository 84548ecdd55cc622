# Runs the cross-built ARM executables under qemu-user, so the unit tests and
# the end-to-end suite exercise the target's own code and C library.
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/find-tools.cmake)
mm_find_tools(QEMU_AARCH64)
if(NOT MM_QEMU_AARCH64)
  message(WARNING "qemu-aarch64 was not found: the ARM tests cannot run. "
                  "Install Debian's qemu-user package.")
  set(MM_QEMU_AARCH64 "qemu-aarch64-not-found")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/qemu-run.sh.in ${CMAKE_BINARY_DIR}/qemu-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/qemu-run)
