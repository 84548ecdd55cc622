# Cross-build for Linux on 64-bit ARM with Debian's aarch64-linux-gnu
# toolchain; the target's libraries come from its sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(MM_CROSS_PREFIX aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/find-tools.cmake)
mm_find_tools(AARCH64_CXX)
if(NOT MM_AARCH64_CXX)
  message(FATAL_ERROR "The arm64 cross compiler was not found: install Debian's g++-aarch64-linux-gnu.")
endif()
set(CMAKE_CXX_COMPILER ${MM_AARCH64_CXX})
find_program(CMAKE_C_COMPILER NAMES ${MM_CROSS_PREFIX}-gcc)

set(MM_CROSS_SYSROOT /usr/${MM_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH ${MM_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
